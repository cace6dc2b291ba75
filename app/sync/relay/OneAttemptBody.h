// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace lumora {

// The body of one signed request, given to the network layer exactly once. When a connection
// closes before the reply, Qt sends the request again by itself, with the same headers: the
// same nonce and signature, which a relay that stored the first one refuses as replayed (and
// a request it never handled fails unseen). Before sending it again Qt asks the body to start
// over. It agrees only while none of the body has been handed over, as when Qt moves a request
// it never wrote to another connection, which must go out: the relay checks a signature over
// the whole body, so it cannot have taken a request of which it saw none. A request without a
// body could have been seen whole from its headers, and Qt gives no sign of whether they went
// out, so it never starts over; GETs carry an empty body for that reason.
class OneAttemptBody final : public QIODevice {
public:
    OneAttemptBody(const QByteArray &bytes, QObject *parent);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool reset() override;
    bool seek(qint64 position) override;

    // The connection ended while the body was still being sent: the network layer had taken
    // some of it, not all. (A body taken whole, as a small one is in one write, has been sent
    // as far as the client can tell, even when the connection was already closing.)
    bool wasCutShort() const;

protected:
    qint64 readData(char *data, qint64 maximum) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_handedOver = 0; // the furthest the network layer has read
};

} // namespace lumora
