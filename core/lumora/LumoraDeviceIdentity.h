// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora {

class UserDefaults;

namespace LumoraDeviceIdentity {

inline const QString defaultsKey = QStringLiteral("LumoraSyncDeviceID");

// This computer's identifier for the phone sync: the non-blank text stored under
// "LumoraSyncDeviceID", returned exactly as stored; otherwise a new upper-case UUID text,
// stored there first.
QString stableDeviceID(UserDefaults &defaults);

} // namespace LumoraDeviceIdentity
} // namespace lumora
