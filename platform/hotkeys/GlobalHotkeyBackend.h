// SPDX-License-Identifier: MIT
#pragma once

#include <QKeyCombination>
#include <QObject>

#include <memory>

namespace lumora {

// System-wide key grabs. A backend grabs a combination under an id and reports, for each
// keystroke, one keyDown and one keyUp of that id, whatever the autorepeat does.
class GlobalHotkeyBackend : public QObject {
    Q_OBJECT
public:
    enum class GrabResult {
        Grabbed,
        InUse,       // another program holds the combination
        Unsupported, // no key for it on this keyboard, a modifier that cannot be grabbed,
                     // a combination the display server keeps for itself, or no display
    };

    using QObject::QObject;
    ~GlobalHotkeyBackend() override = default;
    GlobalHotkeyBackend(const GlobalHotkeyBackend &) = delete;
    GlobalHotkeyBackend &operator=(const GlobalHotkeyBackend &) = delete;

    // Grabs the combination for the id, replacing an earlier grab of the same id.
    virtual GrabResult grab(quint32 id, QKeyCombination combination) = 0;
    virtual void ungrab(quint32 id) = 0;

    // The X11 backend when the application runs on an X display, else one that grabs nothing.
    static std::unique_ptr<GlobalHotkeyBackend> createForCurrentDisplay();

    // Whether the combination could be grabbed system-wide now (nothing stays grabbed). Without
    // an X display nothing can tell: every combination that is not reserved passes.
    static GrabResult probe(QKeyCombination combination);

    // Combinations that never reach a grab: the X server switches virtual terminals on
    // Ctrl+Alt+F1..F12.
    static bool isReservedBySystem(QKeyCombination combination);

Q_SIGNALS:
    void keyDown(quint32 id);
    void keyUp(quint32 id);
};

} // namespace lumora
