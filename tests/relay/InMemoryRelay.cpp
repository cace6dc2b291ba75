// SPDX-License-Identifier: MIT
#include "InMemoryRelay.h"

#include "lumora/SyncCrypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace lumora::test {

namespace {

// Only these names are accepted in a records path; any other falls through to "Unknown room path."
// (404).
const QSet<QString> collectionNames{QStringLiteral("hosts"),
                                    QStringLiteral("panels"),
                                    QStringLiteral("panelEditCommands"),
                                    QStringLiteral("externalEditorCommands"),
                                    QStringLiteral("quickTaskCommands"),
                                    QStringLiteral("quickTaskSnapshots")};

// Upper-case hex only, so a lower-case UUID fails. Used for host ids, nonces and record ids.
const QRegularExpression uuidPattern(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
// An attachment name is "attachment-" followed by an upper-case UUID.
const QRegularExpression
    attachmentPattern(QStringLiteral("^attachment-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// A refused request: its status and the text the relay answers with.
struct Refusal {
    // Thrown anywhere below `answer` and turned there into a reply with this status and the text
    // as UTF-8.
    int status;
    QString text;
};

// The box of an attachment is at least its nonce and its tag.
constexpr int smallestBox = 28;

// Status 200 even for `"ok": false` answers from room creation.
RelayReply json(const QJsonObject &object)
{
    return FakeRelayTransport::reply(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Empty text and any sign are refused, so "-5" is a malformed timestamp.
bool isDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

InMemoryRelay::InMemoryRelay(QUrl baseURL) : m_baseURL(std::move(baseURL))
{
    // Every request sent through the transport is answered by `answer`.
    m_transport.setHandler([this](const RelayRequest &request) {
        // The transport's log of requests is not read here; keep it from growing for ever.
        m_transport.clearRequests();
        return answer(request);
    });
}

// The order matters. Record writes are counted first, so refused writes count too. The relay-wide
// refusal and the body limit come next and only match paths under "/v1/rooms/". "/v1/rooms" itself
// has no trailing slash, so room creation escapes both.
RelayReply InMemoryRelay::answer(const RelayRequest &request)
{
    try {
        // The encoded path keeps percent-escapes in the captured segments, and it is the form the
        // signature covers.
        const QString path = request.url.path(QUrl::FullyEncoded);
        static const QRegularExpression recordWrite(QStringLiteral("^/v1/rooms/[^/?#]+/records/([^/?#]+/[^/?#]+)$"));
        // The key matches `recordWrites`. For example, PUT /v1/rooms/R/records/hosts/X adds one to
        // "hosts/X", whether or not the room or collection exists.
        if (const QRegularExpressionMatch write = recordWrite.match(path); write.hasMatch() && request.method == "PUT")
            ++m_recordWrites[write.captured(1)];
        if (m_refusal && path.startsWith(QStringLiteral("/v1/rooms/")))
            throw Refusal{m_refusal->first, m_refusal->second};
        // The comparison is strict, so a body exactly `bytes` long passes.
        if (m_bodyLimit && path.startsWith(QStringLiteral("/v1/rooms/")) && request.body.size() > m_bodyLimit->bytes) {
            // This error is not a `Refusal`, so it escapes `answer` rather than becoming a reply.
            if (m_bodyLimit->closesConnection)
                throw RelayTransportError(QStringLiteral("The relay closed the connection while the request was sent."),
                                          RelayTransportError::Kind::UploadCutShort);
            throw Refusal{413, m_bodyLimit->text};
        }
        if (path == QStringLiteral("/v1/rooms") && request.method == "POST")
            return createRoom(request.body);
        // Capture 2 keeps its leading slash, for example "/records/hosts", which is signed as is.
        static const QRegularExpression roomRoute(QStringLiteral("^/v1/rooms/([^/?#]+)(/[^?#]*)$"));
        const QRegularExpressionMatch match = roomRoute.match(path);
        if (!match.hasMatch())
            throw Refusal{404, QStringLiteral("Unknown path.")};
        const auto room = m_rooms.find(match.captured(1));
        if (room == m_rooms.end())
            throw Refusal{404, QStringLiteral("Unknown room.")};
        return roomRequest(*room, request, match.captured(2));
    } catch (const Refusal &refusal) {
        return FakeRelayTransport::reply(refusal.status, refusal.text.toUtf8());
    }
}

// A body that is not a JSON object yields an empty object, so `authKey` is the first check to
// fail. Every refusal here is a 200 with `"ok": false`, not an error status.
RelayReply InMemoryRelay::createRoom(const QByteArray &body)
{
    const QJsonObject request = QJsonDocument::fromJson(body).object();
    const auto invalid = [](const QString &what) {
        return json({{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), QStringLiteral("Invalid room request (%1).").arg(what)}});
    };
    const std::optional<QByteArray> authKey =
        SyncCrypto::base64UrlDecode(request.value(QStringLiteral("authKey")).toString());
    if (!authKey)
        return invalid(QStringLiteral("authKey"));
    // Each of these fields must be a string; only `hostID` is further checked as a UUID.
    for (const char *key : {"hostID", "deviceID", "deviceName", "appVersion"})
        if (!request.value(QLatin1String(key)).isString())
            return invalid(QLatin1String(key));
    if (!uuidPattern.match(request.value(QStringLiteral("hostID")).toString()).hasMatch())
        return invalid(QStringLiteral("hostID"));
    if (authKey->size() != 32)
        return json({{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), QStringLiteral("The signing key must be 32 bytes.")}});
    // The room id is a random 64-bit number in lower-case hex after "room-".
    const QString roomID = QStringLiteral("room-") + QString::number(QRandomGenerator::global()->generate64(), 16);
    m_rooms.insert(roomID, Room{*authKey, {}, {}, {}});
    return json({{QStringLiteral("ok"), true},
                 {QStringLiteral("roomID"), roomID},
                 {QStringLiteral("relayBaseURL"), m_baseURL.toString()}});
}

// Verification runs before routing, so even an unknown room path needs a valid signature.
// "/records/hosts/X" splits into ["records", "hosts", "X"].
RelayReply InMemoryRelay::roomRequest(Room &room, const RelayRequest &request, const QString &roomPath)
{
    verify(room, request, roomPath);
    const QStringList parts = roomPath.mid(1).split(QLatin1Char('/'));
    if (parts.at(0) == QStringLiteral("records") && (parts.size() == 2 || parts.size() == 3)
        && collectionNames.contains(parts.at(1))) {
        // `operator[]` creates an empty collection on first use, so listing a collection never
        // written returns an empty array.
        Collection &collection = room.collections[parts.at(1)];
        if (parts.size() == 2 && request.method == "GET") {
            QJsonArray records;
            for (const QString &id : std::as_const(collection.order))
                records.append(collection.byID.value(id));
            return json({{QStringLiteral("records"), records}});
        }
        if (parts.size() == 3 && request.method == "PUT")
            return putRecord(collection, parts.at(2), request.body);
    }
    if (parts.at(0) == QStringLiteral("attachments") && parts.size() == 2
        && attachmentPattern.match(parts.at(1)).hasMatch()) {
        if (request.method == "PUT") {
            // The header must match exactly, and anything under 28 bytes cannot hold a nonce and
            // tag.
            if (request.header("Content-Type") != "application/octet-stream" || request.body.size() < smallestBox)
                throw Refusal{400, QStringLiteral("An attachment is a sealed box of raw bytes.")};
            // A second upload under the same name replaces the first.
            room.attachments.insert(parts.at(1), request.body);
            return json({{QStringLiteral("ok"), true}, {QStringLiteral("name"), parts.at(1)}});
        }
        if (request.method == "GET") {
            if (!room.attachments.contains(parts.at(1)))
                throw Refusal{404, QStringLiteral("No such attachment.")};
            return FakeRelayTransport::reply(200, room.attachments.value(parts.at(1)));
        }
    }
    throw Refusal{404, QStringLiteral("Unknown room path.")};
}

// The order of the checks decides which text a request gets. Only absent headers count as missing;
// present but empty ones fail the later format checks.
void InMemoryRelay::verify(Room &room, const RelayRequest &request, const QString &roomPath)
{
    const QByteArray timestamp = request.header("X-Lumora-Timestamp");
    const QByteArray nonce = request.header("X-Lumora-Nonce");
    const QByteArray device = request.header("X-Lumora-Device-ID");
    const QByteArray signature = request.header("X-Lumora-Signature");
    if (timestamp.isNull() || nonce.isNull() || device.isNull() || signature.isNull())
        throw Refusal{401, QStringLiteral("Missing signature headers.")};
    if (!isDigits(timestamp))
        throw Refusal{401, QStringLiteral("Malformed timestamp.")};
    const qint64 now = QDateTime::currentSecsSinceEpoch() + m_clockOffset;
    // The window is inclusive. With `now` at 1000, a timestamp of 700 passes and 699 is stale.
    if (std::abs(now - timestamp.toLongLong()) > timestampWindowSeconds)
        throw Refusal{401, QStringLiteral("Stale timestamp.")};
    if (!uuidPattern.match(QString::fromLatin1(nonce)).hasMatch())
        throw Refusal{401, QStringLiteral("Malformed nonce.")};
    // The signed text is the method, room path, timestamp, nonce and device, then the base64url
    // SHA-256 of the body, joined by newlines.
    const QByteArray canonical = request.method.toUpper() + '\n' + roomPath.toUtf8() + '\n' + timestamp + '\n' + nonce
        + '\n' + device + '\n' + SyncCrypto::base64UrlEncode(SyncCrypto::sha256(request.body)).toLatin1();
    const QByteArray expected = SyncCrypto::base64UrlEncode(SyncCrypto::hmacSha256(room.authKey, canonical)).toLatin1();
    if (!SyncCrypto::constantTimeEqual(expected, signature))
        throw Refusal{401, QStringLiteral("Signature does not match.")};
    // Only a request whose signature holds spends its nonce. Nonces older than the window can
    // be forgotten: their timestamps are refused anyway.
    room.nonces.removeIf(
        [now](QHash<QByteArray, qint64>::iterator spent) { return spent.value() < now - 2 * timestampWindowSeconds; });
    if (room.nonces.contains(nonce))
        throw Refusal{401, QStringLiteral("Replayed nonce.")};
    room.nonces.insert(nonce, now);
}

// An envelope must have exactly the keys id, metadata, payload and updatedAt. `id` must equal the
// path segment and be an upper-case UUID. payload and updatedAt must be strings, both reported as
// "payload". metadata must be an object whose values are all strings.
RelayReply InMemoryRelay::putRecord(Collection &collection, const QString &recordID, const QByteArray &body)
{
    const auto invalid = [](const char *what) {
        return Refusal{400, QStringLiteral("Invalid record envelope (%1).").arg(QLatin1String(what))};
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw invalid("not an object");
    const QJsonObject envelope = document.object();
    QStringList keys = envelope.keys();
    keys.sort();
    if (keys
        != QStringList{QStringLiteral("id"), QStringLiteral("metadata"), QStringLiteral("payload"),
                       QStringLiteral("updatedAt")})
        throw invalid("keys");
    if (envelope.value(QStringLiteral("id")).toString() != recordID || !uuidPattern.match(recordID).hasMatch())
        throw invalid("id");
    if (!envelope.value(QStringLiteral("payload")).isString()
        || !envelope.value(QStringLiteral("updatedAt")).isString())
        throw invalid("payload");
    const QJsonValue metadata = envelope.value(QStringLiteral("metadata"));
    if (!metadata.isObject())
        throw invalid("metadata");
    const QJsonObject values = metadata.toObject();
    if (!std::all_of(values.begin(), values.end(), [](const auto &value) { return value.isString(); }))
        throw invalid("metadata");
    // A new id is appended to the order; a rewrite of a known id keeps its place and replaces only
    // the envelope.
    if (!collection.byID.contains(recordID))
        collection.order.append(recordID);
    collection.byID.insert(recordID, envelope);
    return json({{QStringLiteral("ok"), true}});
}

QList<QJsonObject> InMemoryRelay::envelopes(const QString &roomID, const QString &collection) const
{
    QList<QJsonObject> result;
    const auto room = m_rooms.constFind(roomID);
    if (room == m_rooms.constEnd())
        return result;
    // `value` does not insert, so an unknown collection gives an empty list without changing the
    // room.
    const Collection stored = room->collections.value(collection);
    for (const QString &id : stored.order)
        result.append(stored.byID.value(id));
    return result;
}

} // namespace lumora::test
