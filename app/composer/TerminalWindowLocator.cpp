// SPDX-License-Identifier: MIT
#include "composer/TerminalWindowLocator.h"

#include "composer/ScreenSpace.h"
#include "platform/x11/OnScreenWindowList.h"

#include <QCoreApplication>

namespace lumora {

TerminalWindowLocator::TerminalWindowLocator(std::shared_ptr<const OnScreenWindowList> windows,
                                             FrontmostQuery frontmost, TerminalTest isTerminal)
    : m_windows(std::move(windows)), m_frontmost(std::move(frontmost)), m_isTerminal(std::move(isTerminal))
{
}

std::optional<QRectF> TerminalWindowLocator::bestFrame(const std::optional<ComposerRequest> &request) const
{
    if (request && request->sourceApplicationBundleIdentifier && request->sourceApplicationPID && m_isTerminal
        && m_isTerminal(*request->sourceApplicationBundleIdentifier)) {
        if (auto frame = frontWindowFrame(*request->sourceApplicationPID))
            return frame;
    }
    const std::optional<FrontmostApplication> frontmost = frontmostOtherApplication();
    if (frontmost && frontmost->identifier && m_isTerminal && m_isTerminal(*frontmost->identifier)
        && frontmost->processId)
        return frontWindowFrame(*frontmost->processId);
    return std::nullopt;
}

std::optional<FrontmostApplication> TerminalWindowLocator::frontmostOtherApplication() const
{
    std::optional<FrontmostApplication> frontmost = m_frontmost ? m_frontmost() : std::nullopt;
    // Showing a composer activates it on X11, unlike a panel of a background application
    // elsewhere; the shell places a panel again right after showing it, and that second
    // placement must not lose the terminal the first one saw.
    if (frontmost && frontmost->processId == qint32(QCoreApplication::applicationPid()))
        return m_lastOtherFrontmost;
    if (frontmost)
        m_lastOtherFrontmost = frontmost;
    return frontmost;
}

std::optional<QRectF> TerminalWindowLocator::frontWindowFrame(qint32 processId) const
{
    if (!m_windows)
        return std::nullopt;
    for (const OnScreenWindow &window : m_windows->windows()) {
        if (window.processId != processId || window.layer != OnScreenWindow::normalLayer || window.bounds.isEmpty())
            continue;
        return ScreenSpace::fromNative(window.bounds);
    }
    return std::nullopt;
}

} // namespace lumora
