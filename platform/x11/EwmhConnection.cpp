// SPDX-License-Identifier: MIT
#include "platform/x11/EwmhConnection.h"

#include <QGuiApplication>

namespace lumora {

EwmhConnection::EwmhConnection(xcb_connection_t *xcb) : m_xcb(xcb), m_properties(xcb) {}

EwmhConnection::~EwmhConnection()
{
    if (m_ewmhReady)
        xcb_ewmh_connection_wipe(&m_ewmh);
}

std::unique_ptr<EwmhConnection> EwmhConnection::open()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Under the offscreen platform the interface exists but there is no display.
    if (!x11 || !x11->display() || !x11->connection())
        return nullptr;
    std::unique_ptr<EwmhConnection> connection(new EwmhConnection(x11->connection()));
    xcb_intern_atom_cookie_t *cookies = xcb_ewmh_init_atoms(connection->m_xcb, &connection->m_ewmh);
    if (!xcb_ewmh_init_atoms_replies(&connection->m_ewmh, cookies, nullptr))
        return nullptr;
    connection->m_ewmhReady = true;
    return connection;
}

bool EwmhConnection::hasWindowManager()
{
    xcb_window_t check = XCB_NONE;
    return xcb_ewmh_get_supporting_wm_check_reply(&m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, root()), &check,
                                                  nullptr)
        && check != XCB_NONE;
}

void EwmhConnection::activate(xcb_window_t window)
{
    if (hasWindowManager()) {
        // Source "pager": window managers honour it without their focus-stealing checks,
        // which would otherwise refuse a request that no user input of ours preceded.
        xcb_ewmh_request_change_active_window(&m_ewmh, m_screen, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                              XCB_CURRENT_TIME, XCB_NONE);
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_xcb, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(m_xcb, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    xcb_flush(m_xcb);
}

std::optional<QString> EwmhConnection::title(xcb_window_t window)
{
    xcb_ewmh_get_utf8_strings_reply_t name{};
    if (xcb_ewmh_get_wm_name_reply(&m_ewmh, xcb_ewmh_get_wm_name(&m_ewmh, window), &name, nullptr)) {
        const QString title = QString::fromUtf8(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        return title;
    }
    // WM_NAME is Latin-1 text (STRING); clients that write it in another encoding also set
    // _NET_WM_NAME, read above.
    const auto reply = m_properties.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 4096);
    if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8)
        return std::nullopt;
    return QString::fromLatin1(static_cast<const char *>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()));
}

} // namespace lumora
