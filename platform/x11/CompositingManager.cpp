// SPDX-License-Identifier: MIT
#include "platform/x11/CompositingManager.h"

#include "platform/x11/XcbProperties.h"

#include <QByteArray>
#include <QGuiApplication>

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace lumora::CompositingManager {

// Asks the X server through Qt's own connection; a lookup yielding XCB_NONE means there is no such
// atom, and then no owner to ask about.
bool isRunning()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display() || !x11->connection())
        return false;
    xcb_connection_t *connection = x11->connection();
    // On screen 0, for example, the name is "_NET_WM_CM_S0".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(x11->display()));
    const xcb_atom_t selection = XcbProperties::existingAtoms(connection, {name.constData()}).constFirst();
    if (selection == XCB_NONE)
        return false;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    // A failed request gives no reply and counts as no manager.
    return owner && owner->owner != XCB_NONE;
}

} // namespace lumora::CompositingManager
