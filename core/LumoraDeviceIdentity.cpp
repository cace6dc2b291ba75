// SPDX-License-Identifier: MIT
#include "lumora/LumoraDeviceIdentity.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"

#include <QUuid>

#include <algorithm>

namespace lumora::LumoraDeviceIdentity {

// Accepts only a non-empty ID with no whitespace at either end and no control character anywhere.
// So " abc" and "a\tb" fail, while "a b" passes.
bool travelsInHeader(const QString &deviceID)
{
    if (deviceID.isEmpty() || deviceID.front().isSpace() || deviceID.back().isSpace())
        return false;
    return std::none_of(deviceID.cbegin(), deviceID.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Returns the stored ID when usable; otherwise it stores a fresh UUID text. The replacement is
// flagged only when the old value held more than whitespace, so a missing or blank value is not
// flagged but "ab\n" is.
ResolvedDeviceID resolveStableDeviceID(UserDefaults &defaults)
{
    const std::optional<QString> stored = defaults.string(defaultsKey);
    if (stored && travelsInHeader(*stored))
        return {*stored, false};
    const QString fresh = uuidText(QUuid::createUuid());
    defaults.setValue(defaultsKey, fresh);
    return {fresh, stored && !stored->trimmed().isEmpty()};
}

QString stableDeviceID(UserDefaults &defaults)
{
    return resolveStableDeviceID(defaults).id;
}

} // namespace lumora::LumoraDeviceIdentity
