// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/RelayTransport.h"

#include <QSslConfiguration>

class QNetworkAccessManager;

namespace lumora {

// HTTPS through QNetworkAccessManager. Certificates are checked against the system's roots;
// a test may give a configuration that also trusts the certificate it made.
class NetworkRelayTransport final : public RelayTransport {
public:
    explicit NetworkRelayTransport(QNetworkAccessManager &network,
                                   const QSslConfiguration &ssl = trustedConfiguration());

    // The system's roots, and beside them the certificates of the PEM file that SSL_CERT_FILE
    // names, as curl and OpenSSL's own tools honour it (a self-hosted relay whose certificate
    // comes from a private authority). The file is read once.
    static QSslConfiguration trustedConfiguration();

    QFuture<RelayReply> send(const RelayRequest &request) override;

private:
    QNetworkAccessManager &m_network;
    QSslConfiguration m_ssl;
};

} // namespace lumora
