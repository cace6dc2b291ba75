// SPDX-License-Identifier: MIT
#include "sync/RelaySyncServices.h"

#include "common/ErrorLogManager.h"
#include "lumora/LumoraDeviceIdentity.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelayConfiguration.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"

#include <QNetworkAccessManager>

namespace lumora {

// Members are built in declaration order (network, transport, secrets), so the transport gets a
// network manager that already exists. They are destroyed in reverse, so the relay client goes
// before the transport and secret store it uses.
RelaySyncServices::RelaySyncServices(UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_network(std::make_unique<QNetworkAccessManager>()),
      m_transport(std::make_unique<NetworkRelayTransport>(*m_network)),
      m_secrets(std::make_unique<LibsecretSecretStore>())
{
    // The device id is resolved once here and handed to the relay client. The relay's deviceID()
    // is what hostIdentity() reports later.
    const LumoraDeviceIdentity::ResolvedDeviceID device = LumoraDeviceIdentity::resolveStableDeviceID(defaults);
    // The unusable identifier has already been replaced at this point. The log entry only tells
    // the user why an existing pairing may stop connecting.
    if (device.replacedUnusable) {
        ErrorLogManager::shared().record(
            QStringLiteral("Lumora Relay device identifier replaced."),
            QStringLiteral("The stored device identifier had blanks at its ends or control characters, which the "
                           "relay cannot receive unchanged. A new identifier was made; pair the iPhone again if "
                           "it no longer connects."),
            relayErrorSource);
    }
    // The relay client is made last, in the body, because it needs the resolved device id as well
    // as the secret store and transport built above.
    m_relay = std::make_unique<LumoraRelaySyncService>(LumoraRelayConfiguration::defaultRelayBaseURL(),
                                                       PairingDomain{defaults, *m_secrets}, *m_transport, device.id);
}

RelaySyncServices::~RelaySyncServices() = default;

LumoraRelayHostIdentity RelaySyncServices::hostIdentity() const
{
    // Built anew on each call, so a changed computer name or app version shows up in the next room
    // request.
    return SyncHostIdentity::current(m_defaults, m_relay->deviceID());
}

} // namespace lumora
