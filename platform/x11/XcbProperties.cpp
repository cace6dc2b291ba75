// SPDX-License-Identifier: MIT
#include "platform/x11/XcbProperties.h"

#include <QByteArray>

#include <cstring>
#include <limits>

namespace lumora {

XcbProperties::XcbProperties(xcb_connection_t *connection) : m_connection(connection)
{
    const QList<xcb_atom_t> atoms =
        existingAtoms(connection, {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "UTF8_STRING"});
    m_activeWindow = atoms.at(0);
    m_clientListStacking = atoms.at(1);
    m_processId = atoms.at(2);
    m_utf8String = atoms.at(3);
}

QList<xcb_atom_t> XcbProperties::existingAtoms(xcb_connection_t *connection, const QList<const char *> &names)
{
    QList<xcb_intern_atom_cookie_t> cookies;
    for (const char *name : names)
        cookies.append(xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name));
    QList<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t &cookie : cookies) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        atoms.append(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

xcb_window_t XcbProperties::rootWindow(xcb_connection_t *connection, int screenNumber)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

XcbReply<xcb_get_property_reply_t> XcbProperties::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                           uint32_t longLength) const
{
    if (name == XCB_ATOM_NONE)
        return nullptr;
    const auto cookie = xcb_get_property(m_connection, 0, window, name, type, 0, longLength);
    return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(m_connection, cookie, nullptr));
}

std::optional<uint32_t> XcbProperties::cardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
{
    const auto reply = property(window, name, type, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}

std::vector<xcb_window_t> XcbProperties::windows(xcb_window_t window, xcb_atom_t name) const
{
    const auto reply = property(window, name, XCB_ATOM_WINDOW, std::numeric_limits<uint32_t>::max());
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return {};
    const auto *first = static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_window_t));
    return std::vector<xcb_window_t>(first, first + count);
}

std::optional<xcb_window_t> XcbProperties::activeWindow(xcb_window_t root) const
{
    const auto active = cardinal(root, m_activeWindow, XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE)
        return std::nullopt;
    return *active;
}

std::vector<xcb_window_t> XcbProperties::stackedClients(xcb_window_t root) const
{
    return windows(root, m_clientListStacking);
}

std::optional<qint32> XcbProperties::processId(xcb_window_t window) const
{
    const auto pid = cardinal(window, m_processId);
    if (!pid || *pid == 0 || *pid > uint32_t(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(*pid);
}

std::optional<QString> XcbProperties::windowClass(xcb_window_t window, bool *windowGone) const
{
    // WM_CLASS is a predefined atom, so no reply means the window is gone (BadWindow): a
    // list or a property can still name a window that closed a moment ago.
    const auto reply = property(window, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 256);
    if (windowGone)
        *windowGone = !reply;
    if (!reply || reply->format != 8)
        return std::nullopt;
    // Two NUL-terminated strings, instance then class ("xterm\0XTerm\0").
    const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
    const QList<QByteArray> parts = bytes.split('\0');
    if (parts.size() < 2 || parts.at(1).isEmpty())
        return std::nullopt;
    // The ICCCM type STRING is Latin-1; a few clients write UTF8_STRING instead.
    if (reply->type == m_utf8String && m_utf8String != XCB_ATOM_NONE)
        return QString::fromUtf8(parts.at(1));
    return QString::fromLatin1(parts.at(1));
}

} // namespace lumora
