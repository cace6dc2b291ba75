// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/TerminalControl.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QObject;

namespace lumora {

// A terminal window captured when an editor was opened for it: its process, its window and
// the window's title at that moment, all fixed. Main thread only; the control outlives it.
class RemoteTerminalTarget final {
public:
    RemoteTerminalTarget(TerminalControl &control, qint32 processIdentifier, std::optional<QString> windowTitle,
                         TerminalControl::WindowId window);

    // The window that has the focus in the process now; throws
    // RemoteTerminalSubmissionError (FocusedWindowUnavailable) when it has none.
    static std::shared_ptr<RemoteTerminalTarget> capture(TerminalControl &control, qint32 processIdentifier);

    qint32 processIdentifier() const { return m_processIdentifier; }
    const std::optional<QString> &windowTitle() const { return m_windowTitle; }
    TerminalControl::WindowId window() const { return m_window; }

    // The captured window has the focus (and so its process is in front).
    bool isFocused() const;
    // The terminal's process still runs (a window that lost the focus may have gone with it).
    bool isAlive() const;

    // Asks for the window to be raised and focused, then checks every 50 ms until it has the
    // focus. Fails with TerminalExited when the process is gone (nothing is asked then), and
    // with FocusTimedOut, naming the window that has the focus instead, when the time is up.
    // Cancelled if `context` dies first.
    QFuture<void> raiseAndWaitUntilFocused(std::chrono::milliseconds timeout, QObject *context) const;

private:
    TerminalControl &m_control;
    qint32 m_processIdentifier;
    std::optional<QString> m_windowTitle;
    TerminalControl::WindowId m_window;
};

} // namespace lumora
