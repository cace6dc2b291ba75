// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraQuickTaskBackendIdentifier.h"
#include "lumora/LumoraQuickTaskPresetSnapshot.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace lumora {

// How a computer announces itself to the phone through the relay. Like every sync record
// it is wire format shared with the phone: keys are the field names, absent optionals are
// left out, a missing required key or an unknown enumeration text fails the whole record.
// `id` identifies the record and is not meant to change after construction.
struct LumoraHost {
    QUuid id;
    QString deviceID;
    QString deviceName;
    QString appVersion;
    QStringList supportedCapabilities; // in publication order
    std::optional<LumoraQuickTaskBackendIdentifier> preferredQuickTaskBackend;
    std::optional<LumoraQuickTaskPresetSnapshot> preferredQuickTaskPreset;
    QDateTime lastSeenAt;
    QDateTime expiresAt;

    bool operator==(const LumoraHost &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError naming the first offending key.
    static LumoraHost fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
