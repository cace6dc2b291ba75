// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/RelayTransport.h"

#include <QObject>
#include <QSslConfiguration>

class QNetworkAccessManager;

namespace lumora {

// HTTPS through QNetworkAccessManager. Certificates are checked against the system's roots;
// a test may give a configuration that also trusts the certificate it made. A reply is read
// as it arrives, up to a limit.
//
// The bytes of a request go out once: Qt never sends them again (see OneAttemptBody). A request
// that went out on a connection which stood open before it (kept alive after an earlier request,
// or opened ahead for a request that went on another), and that ended with the connection before
// any of a reply came, is signed anew (RelayRequest::signAgain) and sent once more, on a new
// connection: a relay may end an idle connection just as a request reaches it, or with a TLS
// close_notify that Qt takes no notice of while the connection is idle, and Qt then writes the
// next request onto the ended connection. A request that went out on a connection made for it,
// or of which any reply came, is never sent again: the relay may have taken it, and the end is
// its answer. (Qt hands nothing of a reply over before its whole header, so a reply cut inside
// its header counts as none; a relay writes its header in one piece.) An upload the relay cut
// short is its refusal (RelayTransportError::Kind::UploadCutShort), not sent again either.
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
    // Holds the manager each second sending gets for itself (a manager of its own is the one
    // way to be sure of a new connection: Qt opens connections ahead for queued requests and
    // gives them to later ones), and outlives none of them.
    QObject m_secondSendings;
};

} // namespace lumora
