// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

namespace lumora {

// One request to the relay, ready to send. An empty body is sent as no body at all.
struct RelayRequest {
    QByteArray method;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers; // in the order they are added
    QByteArray body;
    std::chrono::seconds timeout{60};
    // The same request signed anew (a new timestamp, nonce and signature), for a transport that
    // may send it once more (NetworkRelayTransport says when); may throw as signing does. None
    // for a request that must never go twice, as room creation (each would make a room).
    std::function<RelayRequest()> signAgain;

    QByteArray header(const QByteArray &name) const;
};

// What came back: an HTTP status and the body. isHttp is false for an answer that is not an
// HTTP reply at all.
struct RelayReply {
    bool isHttp = true;
    int status = 0;
    QByteArray body;
};

// The request never got a whole answer (no network, refused, TLS failure, time-out, cancelled,
// a reply too large to read).
class RelayTransportError : public Error {
public:
    enum class Kind {
        NoAnswer,
        // The relay closed the connection while the body was still being sent: a relay that
        // refuses a body from its declared size closes without reading it, and its answer is
        // often lost with the connection.
        UploadCutShort,
        ReplyTooLarge,
    };

    explicit RelayTransportError(const QString &message, Kind kind = Kind::NoAnswer) : Error(message), m_kind(kind) {}

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// How the relay client reaches the relay: HTTPS in the application, an in-process fake in
// unit tests. Used from the main thread; the future resolves on it.
class RelayTransport {
public:
    virtual ~RelayTransport() = default;
    // Resolves with the reply for any HTTP status; fails with RelayTransportError.
    virtual QFuture<RelayReply> send(const RelayRequest &request) = 0;

protected:
    RelayTransport() = default;
    RelayTransport(const RelayTransport &) = delete;
    RelayTransport &operator=(const RelayTransport &) = delete;
};

} // namespace lumora
