// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/LumoraRelayHostIdentity.h"

#include <QUuid>

namespace lumora {

class UserDefaults;

namespace SyncHostIdentity {

inline const QString hostIDKey = QStringLiteral("LumoraSyncHostID");

// This computer's id as a sync host: the UUID stored under "LumoraSyncHostID", else a new
// one stored there first.
QUuid stableHostIDForApp(UserDefaults &defaults);

// Host id, the given device id, the computer's name as ComputerName gives it (its pretty
// host name, else its host name, else "Lumora") and the application's version ("0.0.0"
// without one).
LumoraRelayHostIdentity current(UserDefaults &defaults, const QString &deviceID);

} // namespace SyncHostIdentity
} // namespace lumora
