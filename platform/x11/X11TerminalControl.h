// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/TerminalControl.h"

#include <QAbstractNativeEventFilter>

#include <memory>

namespace lumora {

// On Qt's own xcb connection: EWMH for the active window and raising, XTest for the keys,
// the core keymap query for the modifiers, and a native event filter that sees every
// SelectionRequest for the clipboard or the primary selection (Qt answers them after it).
class X11TerminalControl final : public TerminalControl, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Nothing when the application does not run on an X display.
    static std::unique_ptr<X11TerminalControl> open();
    ~X11TerminalControl() override;

    bool canSendKeys() override;
    std::optional<FrontmostApplication> frontmostApplication() override;
    bool isProcessRunning(qint32 pid) override;
    std::optional<WindowId> focusedWindow(qint32 pid) override;
    std::optional<QString> windowTitle(WindowId window) override;
    void raiseWindow(WindowId window) override;
    bool modifiersHeld() override;
    bool sendKey(Key key) override;
    bool sameClient(WindowId first, WindowId second) override;

private:
    struct Connection;
    explicit X11TerminalControl(std::unique_ptr<Connection> connection);
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    std::unique_ptr<Connection> m_connection;
};

} // namespace lumora
