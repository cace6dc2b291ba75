// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

namespace lumora::LumoraRelayConfiguration {

// The relay service's default base address, from the build setting LUMORA_RELAY_BASE_URL.
QUrl defaultRelayBaseURL();

inline const QString pairingURLScheme = QStringLiteral("lumora");

} // namespace lumora::LumoraRelayConfiguration
