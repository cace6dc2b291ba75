// SPDX-License-Identifier: MIT
#include "sync/relay/FakeRelayTransport.h"

#include "lumora/Async.h"

#include <QCoreApplication>
#include <QTimer>

namespace lumora {

QFuture<RelayReply> FakeRelayTransport::send(const RelayRequest &request)
{
    // Every request is recorded before it is answered, including those that fail for lack of a
    // handler.
    m_requests.append(request);
    async::Promise<RelayReply> promise;
    // The handler is copied now, so a later setHandler() does not change the answer to a request
    // already sent.
    Handler handler = m_handler;
    // A zero-delay timer delivers the answer on a later turn of the event loop, never inside
    // send().
    QTimer::singleShot(0, QCoreApplication::instance(), [promise, handler, request]() mutable {
        // With no handler set, each request fails with a transport error, as if nothing answered.
        if (!handler) {
            promise.fail(RelayTransportError(QStringLiteral("No relay is listening.")));
            return;
        }
        try {
            promise.resolve(handler(request));
        } catch (...) {
            // Whatever the handler throws becomes the future's failure unchanged.
            promise.fail(std::current_exception());
        }
    });
    return promise.future();
}

RelayReply FakeRelayTransport::reply(int status, const QByteArray &body)
{
    RelayReply result;
    result.status = status;
    result.body = body;
    return result;
}

} // namespace lumora
