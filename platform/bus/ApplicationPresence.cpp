// SPDX-License-Identifier: MIT
#include "platform/bus/ApplicationPresence.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace lumora {

// Unknown covers both a missing connection and a failed ownership query. Callers can thus tell
// "not running" apart from "could not ask".
ApplicationPresence::State ApplicationPresence::query(const QDBusConnection &bus, const QString &busName)
{
    if (!bus.isConnected() || !bus.interface())
        return State::unknown;
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(busName);
    if (!owned.isValid())
        return State::unknown;
    return owned.value() ? State::running : State::notRunning;
}

} // namespace lumora
