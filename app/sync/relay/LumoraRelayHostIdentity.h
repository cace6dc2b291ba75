// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUuid>

namespace lumora {

// What this computer tells the relay about itself when it creates a room, and what the
// pairing link carries to the phone.
struct LumoraRelayHostIdentity {
    QUuid hostID;
    QString deviceID;
    QString deviceName;
    QString appVersion;
};

} // namespace lumora
