// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>

namespace lumora::SessionBus {

// The user's session bus when there is one to reach: the address in DBUS_SESSION_BUS_ADDRESS,
// else the user's bus socket in $XDG_RUNTIME_DIR (then also put into the environment, for the
// programs started from here). Without either, a connection that is not connected: asked for
// the session bus, the D-Bus library would otherwise start a private bus of its own (over
// ssh -X, say), which no desktop sees and which outlives the program.
QDBusConnection connection();

} // namespace lumora::SessionBus
