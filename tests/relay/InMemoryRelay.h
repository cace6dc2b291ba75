// SPDX-License-Identifier: MIT
#pragma once
// The relay service for the coordinator's tests, in the test's own process: what
// relay_double.py does over HTTPS, answered through a FakeRelayTransport on the next turn of
// the event loop. Rooms keep their signing key, sealed records per collection and sealed
// attachments; every room request is checked as the double checks it (signature, timestamp
// window, a nonce never seen before in the room, the envelope's keys, an attachment's name,
// type and size), and refusals carry a human-readable text.

#include "sync/relay/FakeRelayTransport.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <optional>
#include <utility>

namespace lumora::test {

class InMemoryRelay final {
public:
    static constexpr int timestampWindowSeconds = 300;

    explicit InMemoryRelay(QUrl baseURL = QUrl(QStringLiteral("https://relay.test")));

    QUrl baseURL() const { return m_baseURL; }
    // The transport that both sides of a test send through.
    FakeRelayTransport &transport() { return m_transport; }

    // The relay's answer to one request (what the transport hands back).
    RelayReply answer(const RelayRequest &request);

    // While set, every room request is answered with this status and text (the relay failing
    // as a whole); room creation is not.
    void refuseRoomRequests(std::optional<std::pair<int, QString>> refusal) { m_refusal = std::move(refusal); }
    // A web server's body-size limit: a room request whose body is longer than `bytes` is
    // answered 413 with the text, or, when `closesConnection`, gets no answer, its connection
    // closed while the body is sent (what NetworkRelayTransport then reports).
    struct BodyLimit {
        qsizetype bytes = 0;
        QString text;
        bool closesConnection = false;
    };
    void limitBodies(std::optional<BodyLimit> limit) { m_bodyLimit = std::move(limit); }
    // How many times a record was sent (refused writes included).
    int recordWrites(const QString &collection, const QString &id) const
    {
        return m_recordWrites.value(collection + QLatin1Char('/') + id);
    }
    // Shifts the relay's clock (to make the client's timestamps stale).
    void setClockOffset(qint64 seconds) { m_clockOffset = seconds; }

    // The envelopes of a room's collection in the order they were first written (a write
    // under a known id replaces it in place); none for an unknown room.
    QList<QJsonObject> envelopes(const QString &roomID, const QString &collection) const;
    QStringList roomIDs() const { return m_rooms.keys(); }

private:
    struct Collection {
        QStringList order;
        QHash<QString, QJsonObject> byID;
    };
    struct Room {
        QByteArray authKey;
        QHash<QString, Collection> collections;
        QHash<QString, QByteArray> attachments;
        QHash<QByteArray, qint64> nonces; // nonce → when it was spent
    };

    RelayReply createRoom(const QByteArray &body);
    RelayReply roomRequest(Room &room, const RelayRequest &request, const QString &roomPath);
    void verify(Room &room, const RelayRequest &request, const QString &roomPath);
    RelayReply putRecord(Collection &collection, const QString &recordID, const QByteArray &body);

    QUrl m_baseURL;
    FakeRelayTransport m_transport;
    QHash<QString, Room> m_rooms;
    std::optional<std::pair<int, QString>> m_refusal;
    std::optional<BodyLimit> m_bodyLimit;
    QHash<QString, int> m_recordWrites; // "collection/id" → writes
    qint64 m_clockOffset = 0;
};

} // namespace lumora::test
