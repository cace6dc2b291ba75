// SPDX-License-Identifier: MIT
#include "sync/relay/LumoraRelayConfiguration.h"

#include "lumora/LumoraSyncConstants.h"

namespace lumora::LumoraRelayConfiguration {

QUrl defaultRelayBaseURL()
{
    // The build refuses any value that is not https://host[:port], so this always parses.
    static const QUrl url(QString::fromUtf8(LumoraSyncConstants::relayDefaultBaseURL), QUrl::StrictMode);
    return url;
}

bool isConfigured(const QUrl &relayBaseURL)
{
    const QString host = relayBaseURL.host().toLower();
    return !host.isEmpty() && host != QLatin1String("invalid") && !host.endsWith(QLatin1String(".invalid"));
}

} // namespace lumora::LumoraRelayConfiguration
