// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraHost.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace lumora {

// One relay room shared with one phone: where the relay is, the room, the room secret both
// ends derive their keys from, and what the reading end remembers of the paired computer.
struct LumoraRelayPairing {
    QUrl relayBaseURL;
    QString roomID;     // also the pairing's identity
    QString roomSecret; // base64url without padding; never written to the settings
    QDateTime createdAt;
    std::optional<QString> displayName;
    std::optional<QUuid> hostID;
    std::optional<QDateTime> lastSeenAt;
    std::optional<QDateTime> lastUnavailableAt;
    std::optional<QDateTime> lastSelectedAt;

    const QString &id() const { return roomID; }

    // The trimmed display name, or "Lumora" when it is absent or blank.
    QString displayTitle() const;
    // The later of lastSeenAt and lastUnavailableAt, counting only those present.
    std::optional<QDateTime> lastKnownHostActivityCutoff() const;
    // Whether a host record is newer than what this end has recorded of the host.
    bool acceptsActiveHost(const LumoraHost &host) const;

    bool operator==(const LumoraRelayPairing &other) const;

    // Every field but the room secret, which lives in the keyring.
    QJsonObject toStoredJson() const;
    // "relayBaseURL" (an absolute URL), "roomID" and "createdAt" are required; a stored
    // "roomSecret" (from before the keyring kept them) is read, else the secret stays empty.
    // Throws DecodingError.
    static LumoraRelayPairing fromStoredJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
