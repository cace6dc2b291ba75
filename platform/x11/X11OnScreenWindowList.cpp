// SPDX-License-Identifier: MIT
#include "platform/x11/X11OnScreenWindowList.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <vector>

namespace lumora {

namespace {

template <typename Reply>
struct Freed {
    Reply *reply;
    explicit Freed(Reply *r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed &) = delete;
    Freed &operator=(const Freed &) = delete;
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

bool contains(const xcb_ewmh_get_atoms_reply_t &atoms, xcb_atom_t atom)
{
    for (uint32_t i = 0; i < atoms.atoms_len; ++i) {
        if (atoms.atoms[i] == atom)
            return true;
    }
    return false;
}

} // namespace

struct X11OnScreenWindowList::Connection {
    xcb_connection_t *xcb = nullptr;
    xcb_ewmh_connection_t ewmh{};
    int screen = 0;

    ~Connection() { xcb_ewmh_connection_wipe(&ewmh); }

    xcb_window_t root() const { return ewmh.screens[screen]->root; }

    // Bottom to top, as the window manager stacks them.
    std::vector<xcb_window_t> stackedClients()
    {
        xcb_ewmh_get_windows_reply_t reply{};
        if (!xcb_ewmh_get_client_list_stacking_reply(
                &ewmh, xcb_ewmh_get_client_list_stacking(&ewmh, screen), &reply, nullptr))
            return {};
        std::vector<xcb_window_t> windows(reply.windows, reply.windows + reply.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&reply);
        return windows;
    }

    // Whether the window is shown (mapped and not minimised) and not a desktop element, and
    // its layer.
    std::optional<int> layerOfShownWindow(xcb_window_t window)
    {
        Freed<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return std::nullopt;

        int layer = OnScreenWindow::normalLayer;
        xcb_ewmh_get_atoms_reply_t types{};
        if (xcb_ewmh_get_wm_window_type_reply(&ewmh, xcb_ewmh_get_wm_window_type(&ewmh, window), &types, nullptr)) {
            const bool desktop = contains(types, ewmh._NET_WM_WINDOW_TYPE_DESKTOP);
            const bool dock = contains(types, ewmh._NET_WM_WINDOW_TYPE_DOCK);
            const bool ordinary = types.atoms_len == 0 || contains(types, ewmh._NET_WM_WINDOW_TYPE_NORMAL)
                || contains(types, ewmh._NET_WM_WINDOW_TYPE_DIALOG);
            xcb_ewmh_get_atoms_reply_wipe(&types);
            if (desktop)
                return std::nullopt;
            if (dock)
                layer = 20;
            else if (!ordinary)
                layer = 3;
        }
        xcb_ewmh_get_atoms_reply_t states{};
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
        Freed<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, window), nullptr));
        if (!geometry)
            return std::nullopt;
        Freed<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            xcb, xcb_translate_coordinates(xcb, window, root(), 0, 0), nullptr));
        if (!origin)
            return std::nullopt;
        QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        xcb_ewmh_get_extents_reply_t extents{};
        if (xcb_ewmh_get_frame_extents_reply(&ewmh, xcb_ewmh_get_frame_extents(&ewmh, window), &extents, nullptr)) {
            rect.adjust(-int(extents.left), -int(extents.top), int(extents.right), int(extents.bottom));
        }
        return rect;
    }

    std::optional<qint32> processId(xcb_window_t window)
    {
        uint32_t pid = 0;
        if (!xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr))
            return std::nullopt;
        return qint32(pid);
    }
};

std::unique_ptr<X11OnScreenWindowList> X11OnScreenWindowList::open()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Under the offscreen platform the interface exists but there is no display.
    if (!x11 || !x11->display() || !x11->connection())
        return nullptr;
    auto connection = std::make_unique<Connection>();
    connection->xcb = x11->connection();
    xcb_intern_atom_cookie_t *cookies = xcb_ewmh_init_atoms(connection->xcb, &connection->ewmh);
    if (!xcb_ewmh_init_atoms_replies(&connection->ewmh, cookies, nullptr))
        return nullptr;
    return std::unique_ptr<X11OnScreenWindowList>(new X11OnScreenWindowList(std::move(connection)));
}

X11OnScreenWindowList::X11OnScreenWindowList(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{
}

X11OnScreenWindowList::~X11OnScreenWindowList() = default;

QList<OnScreenWindow> X11OnScreenWindowList::windows() const
{
    QList<OnScreenWindow> list;
    const std::vector<xcb_window_t> stacked = m_connection->stackedClients();
    for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
        const std::optional<int> layer = m_connection->layerOfShownWindow(*it);
        if (!layer)
            continue;
        const std::optional<QRect> bounds = m_connection->bounds(*it);
        if (!bounds)
            continue;
        list.append({m_connection->processId(*it), *layer, *bounds});
    }
    return list;
}

namespace {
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
