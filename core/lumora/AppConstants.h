// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora::AppConstants {

// The names on which the application and lumora-edit must agree.
inline const QString appName = QStringLiteral("Lumora");
inline const QString appBundleIdentifier = QStringLiteral("zq.lumora");
inline const QString requestNotificationName = QStringLiteral("zq.lumora.request-created");
inline const QString debugWindowRequestNotificationName = QStringLiteral("zq.lumora.debug-window-request");

} // namespace lumora::AppConstants
