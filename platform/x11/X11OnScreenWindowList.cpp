// SPDX-License-Identifier: MIT
#include "platform/x11/X11OnScreenWindowList.h"

#include "platform/x11/EwmhConnection.h"

#include <QRect>

#include <vector>

namespace lumora {

namespace {

// Linear search of an EWMH atom list; an empty list never matches.
bool contains(const xcb_ewmh_get_atoms_reply_t &atoms, xcb_atom_t atom)
{
    for (uint32_t i = 0; i < atoms.atoms_len; ++i) {
        if (atoms.atoms[i] == atom)
            return true;
    }
    return false;
}

} // namespace

// Holds the EWMH connection that every windows() call queries afresh.
struct X11OnScreenWindowList::Connection {
    std::unique_ptr<EwmhConnection> x11;

    // Whether the window is shown (mapped and not minimised) and not a desktop element, and
    // its layer.
    std::optional<int> layerOfShownWindow(xcb_window_t window)
    {
        xcb_connection_t *xcb = x11->xcb();
        xcb_ewmh_connection_t &ewmh = *x11->ewmh();
        // A window that is unmapped, not viewable, or already destroyed (null reply) is left out.
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return std::nullopt;

        int layer = OnScreenWindow::normalLayer;
        xcb_ewmh_get_atoms_reply_t types{};
        // Without a type property the window stays at layer 0. Otherwise a desktop window is
        // dropped, a dock gets 20, and any type that is neither normal nor dialog gets 3; an empty
        // type list counts as ordinary.
        if (xcb_ewmh_get_wm_window_type_reply(&ewmh, xcb_ewmh_get_wm_window_type(&ewmh, window), &types, nullptr)) {
            const bool desktop = contains(types, ewmh._NET_WM_WINDOW_TYPE_DESKTOP);
            const bool dock = contains(types, ewmh._NET_WM_WINDOW_TYPE_DOCK);
            const bool ordinary = types.atoms_len == 0 || contains(types, ewmh._NET_WM_WINDOW_TYPE_NORMAL)
                || contains(types, ewmh._NET_WM_WINDOW_TYPE_DIALOG);
            // Freed before the early return below so the reply never leaks.
            xcb_ewmh_get_atoms_reply_wipe(&types);
            if (desktop)
                return std::nullopt;
            if (dock)
                layer = 20;
            else if (!ordinary)
                layer = 3;
        }
        xcb_ewmh_get_atoms_reply_t states{};
        // A minimised (hidden) window is dropped. Above and below only move a window still at
        // layer 0, so a dock stays at 20, and a window flagged both above and below ends at 3,
        // since the first change already moved it off 0.
        if (xcb_ewmh_get_wm_state_reply(&ewmh, xcb_ewmh_get_wm_state(&ewmh, window), &states, nullptr)) {
            const bool hidden = contains(states, ewmh._NET_WM_STATE_HIDDEN);
            const bool above = contains(states, ewmh._NET_WM_STATE_ABOVE);
            const bool below = contains(states, ewmh._NET_WM_STATE_BELOW);
            xcb_ewmh_get_atoms_reply_wipe(&states);
            if (hidden)
                return std::nullopt;
            if (layer == OnScreenWindow::normalLayer && above)
                layer = 3;
            if (layer == OnScreenWindow::normalLayer && below)
                layer = -1;
        }
        return layer;
    }

    // The client area in root coordinates, widened by the frame the window manager draws
    // around it, so that it covers what the user sees as the window.
    std::optional<QRect> bounds(xcb_window_t window)
    {
        xcb_connection_t *xcb = x11->xcb();
        xcb_ewmh_connection_t &ewmh = *x11->ewmh();
        // Width and height are the client area's, without the window manager's frame.
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, window), nullptr));
        if (!geometry)
            return std::nullopt;
        // Translating the window's origin to the root gives its absolute position even when the
        // window manager has reparented it into a frame, where the geometry's x and y would be
        // relative to that frame.
        XcbReply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(xcb, xcb_translate_coordinates(xcb, window, x11->root(), 0, 0), nullptr));
        if (!origin)
            return std::nullopt;
        QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        xcb_ewmh_get_extents_reply_t extents{};
        if (xcb_ewmh_get_frame_extents_reply(&ewmh, xcb_ewmh_get_frame_extents(&ewmh, window), &extents, nullptr)) {
            // A client at (100, 50), 800×600, with extents left 2, top 30, right 2, bottom 2
            // becomes (98, 20), 804×632. Without _NET_FRAME_EXTENTS the client area is returned as
            // is.
            rect.adjust(-int(extents.left), -int(extents.top), int(extents.right), int(extents.bottom));
        }
        return rect;
    }
};

std::unique_ptr<X11OnScreenWindowList> X11OnScreenWindowList::open()
{
    // Null without an X display; create() then falls back to the empty list.
    auto x11 = EwmhConnection::open();
    if (!x11)
        return nullptr;
    return std::unique_ptr<X11OnScreenWindowList>(
        new X11OnScreenWindowList(std::make_unique<Connection>(Connection{std::move(x11)})));
}

X11OnScreenWindowList::X11OnScreenWindowList(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{
}

X11OnScreenWindowList::~X11OnScreenWindowList() = default;

QList<OnScreenWindow> X11OnScreenWindowList::windows() const
{
    QList<OnScreenWindow> list;
    const XcbProperties &properties = m_connection->x11->properties();
    // EWMH orders this list bottom to top, so walking it in reverse yields the front-to-back order
    // windows() promises.
    const std::vector<xcb_window_t> stacked = properties.stackedClients(m_connection->x11->root());
    for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
        const std::optional<int> layer = m_connection->layerOfShownWindow(*it);
        if (!layer)
            continue;
        const std::optional<QRect> bounds = m_connection->bounds(*it);
        if (!bounds)
            continue;
        // A window that closed while being queried fails one of the calls above and is skipped;
        // the pid may still be empty when the client sets none.
        list.append({properties.processId(*it), *layer, *bounds});
    }
    return list;
}

namespace {
// Answers an empty list where no X display is available.
class NoOnScreenWindows final : public OnScreenWindowList {
public:
    QList<OnScreenWindow> windows() const override { return {}; }
};
} // namespace

std::unique_ptr<OnScreenWindowList> OnScreenWindowList::create()
{
    if (auto x11 = X11OnScreenWindowList::open())
        return x11;
    return std::make_unique<NoOnScreenWindows>();
}

} // namespace lumora
