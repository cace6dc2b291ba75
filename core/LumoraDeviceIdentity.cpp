// SPDX-License-Identifier: MIT
#include "lumora/LumoraDeviceIdentity.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"

#include <QUuid>

namespace lumora::LumoraDeviceIdentity {

QString stableDeviceID(UserDefaults &defaults)
{
    const std::optional<QString> stored = defaults.string(defaultsKey);
    if (stored && !stored->trimmed().isEmpty())
        return *stored;
    const QString fresh = uuidText(QUuid::createUuid());
    defaults.setValue(defaultsKey, fresh);
    return fresh;
}

} // namespace lumora::LumoraDeviceIdentity
