// SPDX-License-Identifier: MIT
#pragma once

#include "platform/hotkeys/GlobalHotkeyBackend.h"

#include <QAbstractNativeEventFilter>

#include <memory>

namespace lumora {

// Grabs combinations on the root window of the application's own X connection, once for
// each NumLock/CapsLock state, and reads the key events in a native event filter. Grabs
// follow keyboard mapping changes.
class X11HotkeyBackend final : public GlobalHotkeyBackend, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11HotkeyBackend(QObject *parent = nullptr);
    ~X11HotkeyBackend() override;

    // True on an X display (QT_QPA_PLATFORM xcb with a live connection).
    static bool isAvailable();

    GrabResult grab(quint32 id, QKeyCombination combination) override;
    // Whether the combination could be grabbed now: grabbed and released at once by a client
    // of its own, so a combination that this process holds counts as in use too.
    static GrabResult probe(QKeyCombination combination);
    void ungrab(quint32 id) override;

    // Whether the server reports held keys without fake releases (XKB detectable autorepeat).
    bool detectableAutoRepeat() const;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace lumora
