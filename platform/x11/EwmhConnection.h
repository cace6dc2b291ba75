// SPDX-License-Identifier: MIT
#pragma once

// Internal to platform/x11: the xcb connection that Qt uses, with the EWMH atoms and the
// shared property reads, for components that talk to the window manager. Not for public
// headers: it brings in xcb's types.

#include "platform/x11/XcbProperties.h"

#include <xcb/xcb_ewmh.h>

#include <QString>

#include <memory>
#include <optional>

namespace lumora {

class EwmhConnection final {
public:
    // Nothing when Qt runs on no X display (offscreen, Wayland).
    static std::unique_ptr<EwmhConnection> open();
    ~EwmhConnection();

    EwmhConnection(const EwmhConnection &) = delete;
    EwmhConnection &operator=(const EwmhConnection &) = delete;

    xcb_connection_t *xcb() const { return m_xcb; }
    xcb_ewmh_connection_t *ewmh() { return &m_ewmh; }
    int screen() const { return m_screen; }
    xcb_window_t root() const { return m_ewmh.screens[m_screen]->root; }
    const XcbProperties &properties() const { return m_properties; }

    // Whether a window manager runs (it names its check window on the root).
    bool hasWindowManager();
    // Raises and focuses a client window: through the window manager when one runs, else
    // directly.
    void activate(xcb_window_t window);
    // _NET_WM_NAME, else WM_NAME; nothing when the window has neither (or is gone).
    std::optional<QString> title(xcb_window_t window);

private:
    explicit EwmhConnection(xcb_connection_t *xcb);

    xcb_connection_t *m_xcb;
    xcb_ewmh_connection_t m_ewmh{};
    int m_screen = 0;
    bool m_ewmhReady = false;
    XcbProperties m_properties;
};

} // namespace lumora
