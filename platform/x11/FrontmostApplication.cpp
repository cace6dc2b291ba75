// SPDX-License-Identifier: MIT
#include "platform/x11/FrontmostApplication.h"

#include "platform/x11/XcbProperties.h"

#include <memory>

namespace lumora {

namespace {

// Lets the unique_ptr disconnect on every return path below, the failed-connection one included.
struct ConnectionCloser {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

} // namespace

std::optional<FrontmostApplication> FrontmostApplication::current()
{
    int screenNumber = 0;
    // A null display name makes xcb read DISPLAY, and screenNumber receives the screen it names.
    // On failure xcb still hands back a connection object, so the error check below is what
    // detects a missing display.
    Connection connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    const xcb_window_t root = XcbProperties::rootWindow(connection.get(), screenNumber);
    if (root == XCB_WINDOW_NONE)
        return std::nullopt;

    const XcbProperties properties(connection.get());
    // Nothing when the window manager publishes no active window.
    const auto active = properties.activeWindow(root);
    if (!active)
        return std::nullopt;
    // The active window may have closed a moment ago.
    bool windowGone = false;
    FrontmostApplication application;
    // Only windowGone ends the call here; a window that merely has no class still yields an
    // application with an empty identifier.
    application.identifier = properties.windowClass(*active, &windowGone);
    if (windowGone)
        return std::nullopt;
    // Read after the class so that a window found gone is never asked for its pid.
    application.processId = properties.processId(*active);
    return application;
}

} // namespace lumora
