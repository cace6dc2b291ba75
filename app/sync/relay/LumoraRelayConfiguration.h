// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

namespace lumora::LumoraRelayConfiguration {

// The relay service's default base address, from the build setting LUMORA_RELAY_BASE_URL.
QUrl defaultRelayBaseURL();

// Whether the address names a relay service at all: a build without one keeps a host under
// ".invalid", which never resolves (RFC 6761).
bool isConfigured(const QUrl &relayBaseURL);

inline const QString pairingURLScheme = QStringLiteral("lumora");

} // namespace lumora::LumoraRelayConfiguration
