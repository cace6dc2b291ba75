// SPDX-License-Identifier: MIT
#include "platform/x11/FrontmostApplication.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <xcb/xcb.h>

namespace lumora {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct ReplyFree {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, ReplyFree>;

xcb_window_t rootWindow(xcb_connection_t *connection, int screenNumber)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Atoms that do not exist yet come back as XCB_ATOM_NONE: then no window can carry them.
QList<xcb_atom_t> existingAtoms(xcb_connection_t *connection, const QList<const char *> &names)
{
    QList<xcb_intern_atom_cookie_t> cookies;
    for (const char *name : names)
        cookies.append(xcb_intern_atom(connection, 1, std::strlen(name), name));
    QList<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t &cookie : cookies) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        atoms.append(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, uint32_t longLength)
{
    if (name == XCB_ATOM_NONE)
        return nullptr;
    const auto cookie = xcb_get_property(connection, 0, window, name, type, 0, longLength);
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(connection, cookie, nullptr));
}

std::optional<uint32_t> cardinal(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    const auto reply = property(connection, window, name, type, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}

// WM_CLASS holds two NUL-terminated strings, instance then class ("xterm\0XTerm\0").
// `reply` is the WM_CLASS property of the window.
std::optional<QString> windowClass(const xcb_get_property_reply_t *reply, xcb_atom_t utf8String)
{
    if (reply->format != 8)
        return std::nullopt;
    const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    const QList<QByteArray> parts = bytes.split('\0');
    if (parts.size() < 2 || parts.at(1).isEmpty())
        return std::nullopt;
    // The ICCCM type STRING is Latin-1; a few clients write UTF8_STRING instead.
    if (reply->type == utf8String && utf8String != XCB_ATOM_NONE)
        return QString::fromUtf8(parts.at(1));
    return QString::fromLatin1(parts.at(1));
}

} // namespace

std::optional<FrontmostApplication> FrontmostApplication::current()
{
    int screenNumber = 0;
    Connection connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    const xcb_window_t root = rootWindow(connection.get(), screenNumber);
    if (root == XCB_WINDOW_NONE)
        return std::nullopt;

    const QList<xcb_atom_t> atoms =
        existingAtoms(connection.get(), {"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "UTF8_STRING"});
    const auto active = cardinal(connection.get(), root, atoms.at(0), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE)
        return std::nullopt;

    // WM_CLASS is a predefined atom, so no reply means the window is gone (BadWindow): the
    // property still named a window that closed a moment ago.
    const auto classProperty = property(connection.get(), *active, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 256);
    if (!classProperty)
        return std::nullopt;

    FrontmostApplication application;
    application.identifier = windowClass(classProperty.get(), atoms.at(2));
    const auto pid = cardinal(connection.get(), *active, atoms.at(1), XCB_ATOM_CARDINAL);
    if (pid && *pid > 0 && *pid <= uint32_t(std::numeric_limits<qint32>::max()))
        application.processId = qint32(*pid);
    return application;
}

} // namespace lumora
