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

// Host id, the given device id, the host name ("Mac" without one) and the application's
// version ("0.0.0" without one).
LumoraRelayHostIdentity current(UserDefaults &defaults, const QString &deviceID);

} // namespace SyncHostIdentity
} // namespace lumora
