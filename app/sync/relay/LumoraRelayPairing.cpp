// SPDX-License-Identifier: MIT
#include "sync/relay/LumoraRelayPairing.h"

#include "lumora/JsonCoding.h"
#include "lumora/TextEquality.h"

namespace lumora {

QString LumoraRelayPairing::displayTitle() const
{
    // A missing, empty or all-blank name gives "Lumora". For example, "  Office " gives "Office".
    const QString trimmed = displayName ? displayName->trimmed() : QString();
    return trimmed.isEmpty() ? QStringLiteral("Lumora") : trimmed;
}

std::optional<QDateTime> LumoraRelayPairing::lastKnownHostActivityCutoff() const
{
    // When both dates are known, the cutoff is the later one.
    if (lastSeenAt && lastUnavailableAt)
        return std::max(*lastSeenAt, *lastUnavailableAt);
    // With one date known, that date is the cutoff; with none, there is no cutoff.
    return lastSeenAt ? lastSeenAt : lastUnavailableAt;
}

bool LumoraRelayPairing::acceptsActiveHost(const LumoraHost &host) const
{
    const std::optional<QDateTime> cutoff = lastKnownHostActivityCutoff();
    // With no cutoff, any host is accepted. Otherwise its lastSeenAt must be strictly later, so a
    // host seen exactly at the cutoff is refused.
    return !cutoff || host.lastSeenAt > *cutoff;
}

bool LumoraRelayPairing::operator==(const LumoraRelayPairing &other) const
{
    // Equality covers every field, including roomSecret, although the stored JSON leaves the
    // secret out.
    return relayBaseURL == other.relayBaseURL && roomID == other.roomID && roomSecret == other.roomSecret
        && createdAt == other.createdAt && sameText(displayName, other.displayName) && hostID == other.hostID
        && lastSeenAt == other.lastSeenAt && lastUnavailableAt == other.lastUnavailableAt
        && lastSelectedAt == other.lastSelectedAt;
}

QJsonObject LumoraRelayPairing::toStoredJson() const
{
    // roomSecret is not written here, so this JSON never carries the secret.
    return JsonWriter()
        .set(QStringLiteral("relayBaseURL"), relayBaseURL.toString(QUrl::FullyEncoded))
        .set(QStringLiteral("roomID"), roomID)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("displayName"), displayName)
        .set(QStringLiteral("hostID"), hostID)
        .set(QStringLiteral("lastSeenAt"), lastSeenAt)
        .set(QStringLiteral("lastUnavailableAt"), lastUnavailableAt)
        .set(QStringLiteral("lastSelectedAt"), lastSelectedAt)
        .object();
}

LumoraRelayPairing LumoraRelayPairing::fromStoredJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraRelayPairing pairing;
    const QString base = reader.string(QStringLiteral("relayBaseURL"));
    // The address is parsed strictly. An invalid or relative URL is reported through reader.fail
    // for "relayBaseURL".
    pairing.relayBaseURL = QUrl(base, QUrl::StrictMode);
    if (!pairing.relayBaseURL.isValid() || pairing.relayBaseURL.isRelative())
        reader.fail(QStringLiteral("relayBaseURL"), QStringLiteral("Expected an absolute URL."));
    pairing.roomID = reader.string(QStringLiteral("roomID"));
    // A record without "roomSecret" reads back with an empty secret, which is what toStoredJson
    // output gives.
    pairing.roomSecret = reader.optionalString(QStringLiteral("roomSecret")).value_or(QString());
    pairing.createdAt = reader.date(QStringLiteral("createdAt"));
    pairing.displayName = reader.optionalString(QStringLiteral("displayName"));
    // The host id and the three activity dates are optional, and each stays empty when its key is
    // absent.
    pairing.hostID = reader.optionalUuid(QStringLiteral("hostID"));
    pairing.lastSeenAt = reader.optionalDate(QStringLiteral("lastSeenAt"));
    pairing.lastUnavailableAt = reader.optionalDate(QStringLiteral("lastUnavailableAt"));
    pairing.lastSelectedAt = reader.optionalDate(QStringLiteral("lastSelectedAt"));
    return pairing;
}

} // namespace lumora
