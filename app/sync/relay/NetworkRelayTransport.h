// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/RelayTransport.h"

#include <QSslConfiguration>

class QNetworkAccessManager;

namespace lumora {

// HTTPS through QNetworkAccessManager. Certificates are checked against the system's roots;
// a test may give a configuration that also trusts the certificate it made. Each request is
// sent once (see OneAttemptBody), and a reply is read as it arrives, up to a limit.
class NetworkRelayTransport final : public RelayTransport {
public:
    // The largest reply read. Replies are the room's record lists and attachments; the largest
    // record the phone sends is a text (a prompt, a composer's text) of well under a megabyte,
    // and its attachments are photos and files of a few megabytes. A reply past this fails
    // with RelayTransportError::Kind::ReplyTooLarge: a declared length at once, before its
    // body, and any other once it gets there; Qt reads at most a megabyte ahead.
    static constexpr qint64 maximumReplyBytes = 64 * 1024 * 1024;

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
