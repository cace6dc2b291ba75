// SPDX-License-Identifier: MIT
#include "sync/relay/NetworkRelayTransport.h"

#include "lumora/Async.h"
#include "sync/relay/OneAttemptBody.h"
#include "sync/relay/RelayLogging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

#include <memory>
#include <optional>

namespace lumora {

namespace {

// The reply's body as it arrives, read as Qt hands it over so that a reply past the limit is
// refused when it gets there rather than held whole.
struct ReplyReading {
    QByteArray body;
    bool tooLarge = false;
    bool anyArrived = false;      // the reply's header, at least
    bool onNewConnection = false; // the connection was made for this request
};

// What one sending came to: the reply, or why none came.
struct Attempt {
    RelayReply reply;
    std::optional<RelayTransportError> failure;
    // Nothing of a reply came on a connection that stood open before the request was given to
    // it, and the connection ended: the relay had ended it, or ended it as the request came.
    bool metAReusedConnectionsEnd = false;
};

// How far Qt reads ahead of what was taken from the reply.
constexpr qint64 readAheadBytes = 1024 * 1024;

QString tooLargeText()
{
    return QStringLiteral("The relay's reply is larger than %1 MiB; Lumora did not read it.")
        .arg(NetworkRelayTransport::maximumReplyBytes / (1024 * 1024));
}

// The connection ended with the request sent, or Qt, after such an end, asked to send it again.
bool endedUnanswered(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::ContentReSendError;
}

// What the log and the user read when no reply came.
RelayTransportError failure(QNetworkReply::NetworkError error, const QString &qtText, const OneAttemptBody &body,
                            std::chrono::seconds timeout)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError: // Qt's transfer timeout aborts the reply
    case QNetworkReply::TimeoutError:
        return RelayTransportError(QStringLiteral("The relay did not answer within %1 seconds.").arg(timeout.count()));
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: // the body refused to start over
        if (body.wasCutShort())
            return RelayTransportError(
                QStringLiteral("The relay closed the connection while the request's %1 bytes were being sent.")
                    .arg(body.size()),
                RelayTransportError::Kind::UploadCutShort);
        return RelayTransportError(QStringLiteral("The relay closed the connection before it answered; the "
                                                  "request was not sent again, as the relay may have taken it."));
    default: return RelayTransportError(qtText);
    }
}

// Takes what has arrived of the reply; past the limit the reply is abandoned.
void takeArrived(QNetworkReply *reply, ReplyReading &reading)
{
    if (reading.tooLarge)
        return;
    reading.body += reply->read(NetworkRelayTransport::maximumReplyBytes + 1 - reading.body.size());
    if (reading.body.size() > NetworkRelayTransport::maximumReplyBytes) {
        reading.tooLarge = true;
        reading.body.clear();
        reply->abort();
    }
}

QFuture<Attempt> sendOnce(QNetworkAccessManager &network, const QSslConfiguration &ssl, const RelayRequest &request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setSslConfiguration(ssl);
    networkRequest.setTransferTimeout(int(std::chrono::milliseconds(request.timeout).count()));
    // Signed requests are never replayed by the network layer on our behalf.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    auto *body = new OneAttemptBody(request.body, nullptr);
    QNetworkReply *reply = network.sendCustomRequest(networkRequest, request.method, body);
    body->setParent(reply);
    reply->setReadBufferSize(readAheadBytes);
    auto reading = std::make_shared<ReplyReading>();
    // Qt tells of a handshake only to the request it made the connection for; one given a
    // connection that stood open (kept alive after an earlier request, or opened ahead for a
    // request that went on another) hears nothing.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reading] { reading->onNewConnection = true; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, reading] {
        reading->anyArrived = true;
        // A declared length past the limit is refused before any of the body is read.
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!reading->tooLarge && declared.isValid()
            && declared.toLongLong() > NetworkRelayTransport::maximumReplyBytes) {
            reading->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, reading] {
        reading->anyArrived = true;
        takeArrived(reply, *reading);
    });
    async::Promise<Attempt> promise;
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, body, reading, promise, timeout = request.timeout]() mutable {
        reply->deleteLater();
        takeArrived(reply, *reading);
        Attempt attempt;
        if (reading->tooLarge) {
            qCInfo(lcRelay) << "reply refused as larger than" << NetworkRelayTransport::maximumReplyBytes << "bytes";
            attempt.failure = RelayTransportError(tooLargeText(), RelayTransportError::Kind::ReplyTooLarge);
            return promise.resolve(std::move(attempt));
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            qCInfo(lcRelay) << "request failed:" << reply->error() << reply->errorString()
                            << (reading->onNewConnection ? "on a new connection" : "on a used connection");
            attempt.failure = failure(reply->error(), reply->errorString(), *body, timeout);
            attempt.metAReusedConnectionsEnd = !reading->onNewConnection && !reading->anyArrived
                && endedUnanswered(reply->error()) && attempt.failure->kind() == RelayTransportError::Kind::NoAnswer;
            return promise.resolve(std::move(attempt));
        }
        attempt.reply.status = status.toInt();
        attempt.reply.body = std::move(reading->body);
        promise.resolve(std::move(attempt));
    });
    return promise.future();
}

} // namespace

NetworkRelayTransport::NetworkRelayTransport(QNetworkAccessManager &network, const QSslConfiguration &ssl)
    : m_network(network), m_ssl(ssl)
{
}

QSslConfiguration NetworkRelayTransport::trustedConfiguration()
{
    static const QList<QSslCertificate> named = [] {
        const QString file = qEnvironmentVariable("SSL_CERT_FILE");
        return file.isEmpty() ? QList<QSslCertificate>{} : QSslCertificate::fromPath(file, QSsl::Pem);
    }();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!named.isEmpty())
        ssl.addCaCertificates(named);
    return ssl;
}

QFuture<RelayReply> NetworkRelayTransport::send(const RelayRequest &request)
{
    QObject *secondSendings = &m_secondSendings;
    const QSslConfiguration ssl = m_ssl;
    return async::andThen(sendOnce(m_network, ssl, request), secondSendings,
                          [secondSendings, ssl, request](const Attempt &first) {
        if (!first.failure)
            return async::ready(first.reply);
        if (!first.metAReusedConnectionsEnd || !request.signAgain)
            throw *first.failure;
        RelayRequest again;
        try {
            again = request.signAgain();
        } catch (...) {
            throw *first.failure; // no longer paired: it stays as it was
        }
        qCInfo(lcRelay) << "a kept-alive connection ended before any answer; sent once more, signed anew";
        auto *network = new QNetworkAccessManager(secondSendings);
        const QFuture<Attempt> second = sendOnce(*network, ssl, again);
        async::whenFinished(second, network, [network](const QFuture<Attempt> &) { network->deleteLater(); });
        return async::andThen(second, secondSendings, [](const Attempt &attempt) {
            if (attempt.failure)
                throw *attempt.failure;
            return attempt.reply;
        });
    });
}

} // namespace lumora
