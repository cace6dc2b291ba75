// SPDX-License-Identifier: MIT
#include "sync/relay/NetworkRelayTransport.h"

#include "lumora/Async.h"
#include "sync/relay/RelayLogging.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

namespace lumora {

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

    QNetworkReply *reply = request.body.isEmpty()
        ? m_network.sendCustomRequest(networkRequest, request.method)
        : m_network.sendCustomRequest(networkRequest, request.method, request.body);
    async::Promise<RelayReply> promise;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise]() mutable {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            qCInfo(lcRelay) << "request failed:" << reply->error();
            promise.fail(RelayTransportError(reply->errorString()));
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
