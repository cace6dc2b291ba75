// SPDX-License-Identifier: MIT
#include "sync/relay/NetworkRelayTransport.h"

#include "lumora/Async.h"
#include "sync/relay/RelayLogging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

#include <algorithm>
#include <cstring>

namespace lumora {

namespace {

// The body of one request, given to the network layer exactly once. When a connection closes
// before the reply, Qt sends the request again by itself, with the same headers: the same
// nonce and signature, which a relay that stored the first one refuses as replayed (and a
// request it never handled fails unseen). Before sending it again Qt asks the body to start
// over; this one refuses, so the request fails with the closed connection instead, and the
// next pass sends a new request on a new connection. A request without a body (GET) carries
// an empty one for the same reason.
class OneAttemptBody final : public QIODevice {
public:
    OneAttemptBody(const QByteArray &bytes, QObject *parent) : QIODevice(parent), m_bytes(bytes)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool reset() override { return false; }
    bool seek(qint64 position) override
    {
        // Moving forward while the body is read is fine; going back is sending it again.
        return position >= pos() && QIODevice::seek(position);
    }

protected:
    qint64 readData(char *data, qint64 maximum) override
    {
        const qint64 count = std::min(maximum, qint64(m_bytes.size()) - pos());
        if (count <= 0)
            return count == 0 ? 0 : -1;
        std::memcpy(data, m_bytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
};

// What the log and the user read when no reply came.
QString failureText(QNetworkReply::NetworkError error, const QString &qtText, std::chrono::seconds timeout)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError: // Qt's transfer timeout aborts the reply
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The relay did not answer within %1 seconds.").arg(timeout.count());
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: // the refused resend above: the connection closed
        return QStringLiteral("The relay closed the connection before it answered.");
    default: return qtText;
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
    async::Promise<RelayReply> promise;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise, timeout = request.timeout]() mutable {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            qCInfo(lcRelay) << "request failed:" << reply->error() << reply->errorString();
            promise.fail(RelayTransportError(failureText(reply->error(), reply->errorString(), timeout)));
            return;
        }
        RelayReply result;
        result.status = status.toInt();
        result.body = reply->readAll();
        promise.resolve(std::move(result));
    });
    return promise.future();
}

} // namespace lumora
