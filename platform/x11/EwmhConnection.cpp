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

} // namespace lumora
