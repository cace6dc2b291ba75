// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace lumora {

// The application whose window is active on the X display: the identifier is the window's
// WM_CLASS class ("XTerm"), the pid its _NET_WM_PID. Either may be missing: both are set
// by the client, and not every client sets them.
struct FrontmostApplication {
    std::optional<QString> identifier;
    std::optional<qint32> processId;

    bool operator==(const FrontmostApplication &) const = default;

    // Asks the display named by DISPLAY through its own short xcb connection, so it works
    // in programs without Qt Gui. Nothing when there is no display, no window manager that
    // publishes _NET_ACTIVE_WINDOW, or no active window.
    static std::optional<FrontmostApplication> current();
};

} // namespace lumora
