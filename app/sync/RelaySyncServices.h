// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/LumoraRelayHostIdentity.h"

#include <QObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace lumora {

class LumoraRelaySyncService;
class RelayTransport;
class SecretStore;
class UserDefaults;

// The error log's source of every failure of the phone sync and pairing.
inline const QString relayErrorSource = QStringLiteral("Lumora Relay");

// The relay client as the application runs it: HTTPS through one QNetworkAccessManager,
// room secrets in the desktop's Secret Service, the relay's default address from the build,
// and this computer's device id. Created once at start-up and kept; the sync coordinator and
// the pairing command use relay() and hostIdentity(). Main thread only.
class RelaySyncServices final : public QObject {
    Q_OBJECT
public:
    explicit RelaySyncServices(UserDefaults &defaults, QObject *parent = nullptr);
    ~RelaySyncServices() override;

    LumoraRelaySyncService &relay() const { return *m_relay; }
    LumoraRelayHostIdentity hostIdentity() const;

private:
    UserDefaults &m_defaults;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<RelayTransport> m_transport;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<LumoraRelaySyncService> m_relay;
};

} // namespace lumora
