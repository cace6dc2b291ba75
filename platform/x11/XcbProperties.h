// SPDX-License-Identifier: MIT
#pragma once

// Internal to platform/x11: the window properties that several X11 components read, over
// plain xcb (no Qt Gui, no Xlib), so that the command-line tool can use it too. Not for
// public headers: it brings in xcb's types.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace lumora {

// xcb hands replies to the caller, allocated with malloc.
struct XcbReplyFree {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbReplyFree>;

class XcbProperties final {
public:
    // Interns the atoms it reads (one round trip). The connection stays the caller's.
    explicit XcbProperties(xcb_connection_t *connection);

    xcb_connection_t *connection() const { return m_connection; }

    // Atoms that no client has created yet come back as XCB_ATOM_NONE: then no window can
    // carry them.
    static QList<xcb_atom_t> existingAtoms(xcb_connection_t *connection, const QList<const char *> &names);

    // XCB_WINDOW_NONE when the display has no such screen.
    static xcb_window_t rootWindow(xcb_connection_t *connection, int screenNumber);

    // Nothing when the atom is XCB_ATOM_NONE or the window is gone (BadWindow).
    XcbReply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                uint32_t longLength) const;
    // The first 32-bit value of a property of the type.
    std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_ATOM_CARDINAL) const;
    // A property holding a list of windows.
    std::vector<xcb_window_t> windows(xcb_window_t window, xcb_atom_t name) const;

    // _NET_ACTIVE_WINDOW of the root window; nothing when unset or none.
    std::optional<xcb_window_t> activeWindow(xcb_window_t root) const;
    // _NET_CLIENT_LIST_STACKING of the root window: bottom to top, as the window manager
    // stacks them.
    std::vector<xcb_window_t> stackedClients(xcb_window_t root) const;
    // _NET_WM_PID; nothing when unset or not a valid process id.
    std::optional<qint32> processId(xcb_window_t window) const;
    // The class of WM_CLASS ("XTerm"); nothing when unset. `windowGone` (if given) tells
    // whether the window no longer exists, which a missing class alone cannot.
    std::optional<QString> windowClass(xcb_window_t window, bool *windowGone = nullptr) const;

private:
    xcb_connection_t *m_connection;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
    xcb_atom_t m_clientListStacking = XCB_ATOM_NONE;
    xcb_atom_t m_processId = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
};

} // namespace lumora
