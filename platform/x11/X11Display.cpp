// SPDX-License-Identifier: MIT
#include "platform/x11/X11Display.h"

#include <xcb/xcb.h>

namespace lumora::X11Display {

std::optional<QString> unusableReason()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    // Checked first so that the message names an unset variable rather than a refused connection.
    if (display.isEmpty())
        return QStringLiteral("DISPLAY is not set");
    // A throwaway connection only to test the display; xcb_disconnect also releases the error
    // object xcb_connect returns on failure.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool refused = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (refused)
        return QStringLiteral("the X display “%1” cannot be opened").arg(display);
    return std::nullopt;
}

} // namespace lumora::X11Display
