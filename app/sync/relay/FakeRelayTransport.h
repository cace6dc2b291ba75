// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/RelayTransport.h"

#include <functional>

namespace lumora {

// An in-process relay for unit tests: records every request and answers it with the
// handler's reply (or fails it when the handler throws). The answer arrives on a later turn
// of the event loop, as a network reply would.
class FakeRelayTransport final : public RelayTransport {
public:
    using Handler = std::function<RelayReply(const RelayRequest &)>;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<RelayRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    QFuture<RelayReply> send(const RelayRequest &request) override;

    // A reply with a status and a body.
    static RelayReply reply(int status, const QByteArray &body = {});

private:
    Handler m_handler;
    QList<RelayRequest> m_requests;
};

} // namespace lumora
