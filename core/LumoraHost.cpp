// SPDX-License-Identifier: MIT
#include "lumora/LumoraHost.h"

#include "lumora/JsonCoding.h"
#include "lumora/TextEquality.h"

namespace lumora {

// Every field takes part. Texts and the capability list go through sameText and sameTexts and the
// rest compare with ==, so two hosts that differ only in expiresAt are unequal.
bool LumoraHost::operator==(const LumoraHost &other) const
{
    return id == other.id && sameText(deviceID, other.deviceID) && sameText(deviceName, other.deviceName)
        && sameText(appVersion, other.appVersion) && sameTexts(supportedCapabilities, other.supportedCapabilities)
        && preferredQuickTaskBackend == other.preferredQuickTaskBackend
        && preferredQuickTaskPreset == other.preferredQuickTaskPreset && lastSeenAt == other.lastSeenAt
        && expiresAt == other.expiresAt;
}

QJsonObject LumoraHost::toJson() const
{
    // A named writer is needed here because the two optional keys are added conditionally between
    // the fixed ones.
    JsonWriter writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("deviceID"), deviceID)
        .set(QStringLiteral("deviceName"), deviceName)
        .set(QStringLiteral("appVersion"), appVersion)
        .set(QStringLiteral("supportedCapabilities"), QJsonArray::fromStringList(supportedCapabilities));
    // An unset backend or preset writes no key at all rather than a null. fromJson reads both keys
    // through optional accessors.
    if (preferredQuickTaskBackend)
        writer.set(QStringLiteral("preferredQuickTaskBackend"), rawValue(*preferredQuickTaskBackend));
    if (preferredQuickTaskPreset)
        writer.set(QStringLiteral("preferredQuickTaskPreset"), preferredQuickTaskPreset->toJson());
    return writer.set(QStringLiteral("lastSeenAt"), lastSeenAt).set(QStringLiteral("expiresAt"), expiresAt).object();
}

LumoraHost LumoraHost::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraHost host;
    host.id = reader.uuid(QStringLiteral("id"));
    host.deviceID = reader.string(QStringLiteral("deviceID"));
    host.deviceName = reader.string(QStringLiteral("deviceName"));
    host.appVersion = reader.string(QStringLiteral("appVersion"));
    // The capability list was written as a JSON array of strings via QJsonArray::fromStringList.
    host.supportedCapabilities = reader.strings(QStringLiteral("supportedCapabilities"));
    // The backend text is parsed with the same table rawValue writes from. The preset is decoded
    // by LumoraQuickTaskPresetSnapshot::fromJson, the counterpart of the toJson call above.
    host.preferredQuickTaskBackend = reader.optionalEnumeration<LumoraQuickTaskBackendIdentifier>(
        QStringLiteral("preferredQuickTaskBackend"), parseLumoraQuickTaskBackendIdentifier);
    host.preferredQuickTaskPreset =
        reader.optionalRecord(QStringLiteral("preferredQuickTaskPreset"), LumoraQuickTaskPresetSnapshot::fromJson);
    host.lastSeenAt = reader.date(QStringLiteral("lastSeenAt"));
    host.expiresAt = reader.date(QStringLiteral("expiresAt"));
    return host;
}

} // namespace lumora
