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

namespace lumora {

namespace {

// The reply's body as it arrives, read as Qt hands it over so that a reply past the limit is
// refused when it gets there rather than held whole.
struct ReplyReading {
    QByteArray body;
    bool tooLarge = false;
};

// How far Qt reads ahead of what was taken from the reply.
constexpr qint64 readAheadBytes = 1024 * 1024;

QString tooLargeText()
{
    return QStringLiteral("The relay's reply is larger than %1 MiB; Lumora did not read it.")
        .arg(NetworkRelayTransport::maximumReplyBytes / (1024 * 1024));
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
    QNetworkRequest networkRequest(request.url);
    networkRequest.setSslConfiguration(m_ssl);
    networkRequest.setTransferTimeout(int(std::chrono::milliseconds(request.timeout).count()));
    // Signed requests are never replayed by the network layer on our behalf.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    auto *body = new OneAttemptBody(request.body, nullptr);
    QNetworkReply *reply = m_network.sendCustomRequest(networkRequest, request.method, body);
    body->setParent(reply);
    reply->setReadBufferSize(readAheadBytes);
    auto reading = std::make_shared<ReplyReading>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, reading] {
        // A declared length past the limit is refused before any of the body is read.
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!reading->tooLarge && declared.isValid() && declared.toLongLong() > maximumReplyBytes) {
            reading->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, reading] { takeArrived(reply, *reading); });
    async::Promise<RelayReply> promise;
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, body, reading, promise, timeout = request.timeout]() mutable {
        reply->deleteLater();
        takeArrived(reply, *reading);
        if (reading->tooLarge) {
            qCInfo(lcRelay) << "reply refused as larger than" << maximumReplyBytes << "bytes";
            promise.fail(RelayTransportError(tooLargeText(), RelayTransportError::Kind::ReplyTooLarge));
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            qCInfo(lcRelay) << "request failed:" << reply->error() << reply->errorString();
            promise.fail(failure(reply->error(), reply->errorString(), *body, timeout));
            return;
        }
        RelayReply result;
        result.status = status.toInt();
        result.body = std::move(reading->body);
        promise.resolve(std::move(result));
    });
    return promise.future();
}

} // namespace lumora
