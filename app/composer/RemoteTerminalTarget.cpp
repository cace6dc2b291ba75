// SPDX-License-Identifier: MIT
#include "composer/RemoteTerminalTarget.h"

#include "composer/RemoteTerminalSubmissionError.h"
#include "lumora/Async.h"

namespace lumora {

using namespace std::chrono_literals;

RemoteTerminalTarget::RemoteTerminalTarget(TerminalControl &control, qint32 processIdentifier,
                                           std::optional<QString> windowTitle, TerminalControl::WindowId window)
    : m_control(control), m_processIdentifier(processIdentifier), m_windowTitle(std::move(windowTitle)),
      m_window(window)
{
}

std::shared_ptr<RemoteTerminalTarget> RemoteTerminalTarget::capture(TerminalControl &control, qint32 processIdentifier)
{
    // The focused window is read once; the target keeps it and its title as they were at this
    // moment, even if the focus or the title changes later.
    const auto window = control.focusedWindow(processIdentifier);
    if (!window)
        throw RemoteTerminalSubmissionError(RemoteTerminalSubmissionError::Case::FocusedWindowUnavailable);
    return std::make_shared<RemoteTerminalTarget>(control, processIdentifier, control.windowTitle(*window), *window);
}

bool RemoteTerminalTarget::isFocused() const
{
    // Compares with the captured window id, so focus on another window of the same process counts
    // as not focused.
    return m_control.focusedWindow(m_processIdentifier) == m_window;
}

bool RemoteTerminalTarget::isAlive() const
{
    return m_control.isProcessRunning(m_processIdentifier);
}

QFuture<void> RemoteTerminalTarget::raiseAndWaitUntilFocused(std::chrono::milliseconds timeout, QObject *context) const
{
    using Case = RemoteTerminalSubmissionError::Case;
    // Checked first so that nothing is raised for a process that is already gone; the failure is
    // returned as an already-failed future, not thrown.
    if (!m_control.isProcessRunning(m_processIdentifier))
        return async::failed<void>(RemoteTerminalSubmissionError(Case::TerminalExited));
    m_control.raiseWindow(m_window);

    async::Promise<void> promise;
    // The lambdas capture copies of the pid, window and title and a reference to the control,
    // never `this`, so they do not rely on this target staying alive while the poll runs.
    TerminalControl &control = m_control;
    const qint32 pid = m_processIdentifier;
    const TerminalControl::WindowId window = m_window;
    const std::optional<QString> expectedTitle = m_windowTitle;
    // Checks the focus every 50 ms until it matches or `timeout` runs out; the bool result is true
    // only when the match was seen.
    const auto focusing =
        async::poll([&control, pid, window] { return control.focusedWindow(pid) == window; }, 50ms, timeout, context);
    async::whenFinished(focusing, context, [promise, &control, pid, expectedTitle](QFuture<bool> polled) mutable {
        // A cancelled poll means `context` is gone; the promise is left unsettled and nobody waits
        // on it.
        if (polled.isCanceled())
            return; // the caller is gone; so is this promise
        if (polled.result())
            return promise.resolve();
        // Read afresh: which of the terminal's windows has the focus now, if any.
        const auto current = control.focusedWindow(pid);
        promise.fail(RemoteTerminalSubmissionError::focusTimedOut(
            expectedTitle, current ? control.windowTitle(*current) : std::nullopt));
    });
    return promise.future();
}

} // namespace lumora
