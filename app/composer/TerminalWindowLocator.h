// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ComposerRequest.h"
#include "platform/x11/FrontmostApplication.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lumora {

class OnScreenWindowList;

// Finds the on-screen frame of the terminal window an editor request came from (or of the
// frontmost terminal's window), so the editor composer can be put near it. Frames are in the
// y-up screen space of ScreenSpace.
class TerminalWindowLocator final {
public:
    using FrontmostQuery = std::function<std::optional<FrontmostApplication>()>;
    // Whether an application identifier (a WM_CLASS class) names a terminal emulator.
    using TerminalTest = std::function<bool(const QString &identifier)>;

    TerminalWindowLocator(std::shared_ptr<const OnScreenWindowList> windows, FrontmostQuery frontmost,
                          TerminalTest isTerminal);

    // The request's terminal window when the request came from a terminal with a known
    // process; else the frontmost terminal's window; else nothing. While one of this
    // application's own windows is frontmost (a composer that was just shown and activated),
    // the application that was frontmost before it counts.
    std::optional<QRectF> bestFrame(const std::optional<ComposerRequest> &request) const;

private:
    // The frontmost ordinary window of the process.
    std::optional<QRectF> frontWindowFrame(qint32 processId) const;
    std::optional<FrontmostApplication> frontmostOtherApplication() const;

    std::shared_ptr<const OnScreenWindowList> m_windows;
    FrontmostQuery m_frontmost;
    TerminalTest m_isTerminal;
    mutable std::optional<FrontmostApplication> m_lastOtherFrontmost;
};

} // namespace lumora
