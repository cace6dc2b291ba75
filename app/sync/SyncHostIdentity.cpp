// SPDX-License-Identifier: MIT
#include "sync/SyncHostIdentity.h"

#include "common/AppMetadata.h"
#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "platform/bus/ComputerName.h"

namespace lumora::SyncHostIdentity {

QUuid stableHostIDForApp(UserDefaults &defaults)
{
    // A stored value that does not parse as a UUID is treated like a missing one and is
    // overwritten below.
    if (const std::optional<QString> stored = defaults.string(hostIDKey)) {
        if (const std::optional<QUuid> id = parseUuid(*stored))
            return *id;
    }
    // The new id is stored before it is returned, so every later call gets the same id.
    const QUuid fresh = QUuid::createUuid();
    defaults.setValue(hostIDKey, uuidText(fresh));
    return fresh;
}

LumoraRelayHostIdentity current(UserDefaults &defaults, const QString &deviceID)
{
    LumoraRelayHostIdentity identity;
    identity.hostID = stableHostIDForApp(defaults);
    identity.deviceID = deviceID;
    identity.deviceName = ComputerName::current();
    // The short version is preferred, then the bundle version, then "0.0.0". Both lookups run,
    // because value_or takes an evaluated argument.
    identity.appVersion =
        AppMetadata::string(QStringLiteral("CFBundleShortVersionString"))
            .value_or(AppMetadata::string(QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0.0.0")));
    return identity;
}

} // namespace lumora::SyncHostIdentity
