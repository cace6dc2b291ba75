// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/RelayTransport.h"

#include <QSslConfiguration>

class QNetworkAccessManager;

namespace lumora {

// HTTPS through QNetworkAccessManager. Certificates are checked against the system's roots;
// a test gives a configuration that also trusts the certificate it made.
class NetworkRelayTransport final : public RelayTransport {
public:
    explicit NetworkRelayTransport(QNetworkAccessManager &network,
                                   const QSslConfiguration &ssl = QSslConfiguration::defaultConfiguration());

    QFuture<RelayReply> send(const RelayRequest &request) override;

private:
    QNetworkAccessManager &m_network;
    QSslConfiguration m_ssl;
};

} // namespace lumora
