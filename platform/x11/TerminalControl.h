// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/FrontmostApplication.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace lumora {

// What typing text into another application's terminal window needs of the desktop: which
// application is in front, the window that has the focus in a process, its title, raising it,
// the keyboard's modifier state and synthetic keys; and the news that another client is
// fetching a selection that this application owns. Window ids are X11 client windows.
// Main thread only.
class TerminalControl : public QObject {
    Q_OBJECT
public:
    using WindowId = quint32;

    enum class Key {
        // Shift+Insert: the one paste key that every listed terminal binds, to the primary
        // selection or to the clipboard, so the text must be in both.
        Paste,
        Return,
    };

    ~TerminalControl() override = default;

    // Whether synthetic keys reach other applications (the display has XTest); stands for
    // being trusted to control other applications.
    virtual bool canSendKeys() = 0;
    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
    // Whether the process exists and has not exited.
    virtual bool isProcessRunning(qint32 pid) = 0;
    // The window that has the focus when the process owns it; nothing when another
    // application's window (or none) has it.
    virtual std::optional<WindowId> focusedWindow(qint32 pid) = 0;
    virtual std::optional<QString> windowTitle(WindowId window) = 0;
    // Asks the window manager to raise and focus the window; the focus follows later, or never.
    virtual void raiseWindow(WindowId window) = 0;
    // Whether any modifier key (Shift, Control, Alt, Super...) is down right now. A key sent
    // meanwhile would arrive with it.
    virtual bool modifiersHeld() = 0;
    // Sends the key to the window with the focus; false when this keyboard map has no key
    // for it (nothing is sent then).
    virtual bool sendKey(Key key) = 0;
    // Whether two windows belong to the same client (the program that made them), e.g. the
    // window asking for a selection and a terminal's top-level window.
    virtual bool sameClient(WindowId first, WindowId second) = 0;

    // The X11 implementation on an X display; elsewhere one that cannot send keys.
    static std::unique_ptr<TerminalControl> create();

Q_SIGNALS:
    // A client asked for the contents of the clipboard or the primary selection while this
    // application owns it, on behalf of its window `requestor`: a paste is being fetched
    // (or a clipboard manager is copying what was just put there).
    void selectionContentsRequested(quint32 requestor);

protected:
    TerminalControl() = default;
};

} // namespace lumora
