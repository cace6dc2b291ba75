// SPDX-License-Identifier: MIT
#include "RelayTestSupport.h"
#include "../support/TestHome.h"

#include "lumora/Async.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/SyncCrypto.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/relay/FakeRelayTransport.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;
using lumora::test::await;
using lumora::test::failureOf;

namespace {

// Fixed ids give stable expected texts: hostA's uuidText appears verbatim in pairing links and
// paths, and hostB also serves as a panel id.
const QUuid hostA = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
const QUuid hostB = QUuid::fromString(QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));

// Builds whole-second UTC dates, the precision that records keep after a round trip, so values
// made with this compare equal once fetched back.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// Bytes that are not a JSON object give an empty object, so a key check fails visibly instead of
// throwing.
QJsonObject jsonOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// A room on an in-process relay: stores envelopes per collection (a write under a known id
// replaces it) and attachments by name, and answers like the real service.
struct FakeRoom {
    // Keeps each collection's envelopes in first-write order, and a GET returns them in that
    // order; the tie checks in fetchesFilterSortAndLimit rely on this.
    QMap<QString, QList<QJsonObject>> collections;
    QMap<QString, QByteArray> attachments;
    // Tests replace these replies to see how the client reads the answer to a write or an upload.
    QByteArray writeReply = QByteArrayLiteral("{\"ok\": true}");
    // The name in this reply is not the one the client uses, so a test can tell that the returned
    // attachment name does not come from the reply.
    QByteArray attachmentReply = QByteArrayLiteral("{\"ok\": true, \"name\": \"whatever\"}");

    // Routes by path segments alone and never checks the room segment, so any room id gets an
    // answer. For /v1/rooms/ROOM-1/records/hosts/ID the parts are v1, rooms, ROOM-1, records,
    // hosts and ID. A records GET returns every stored envelope without filtering, so any
    // filtering, sorting or limit seen in a fetch is done by the client.
    RelayReply operator()(const RelayRequest &request)
    {
        // Requests built by signedRequest start at /v1, so the configured base path never shifts
        // these indexes.
        const QStringList parts = request.url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // v1 rooms <room> records <collection> [<id>] | v1 rooms <room> attachments <name>
        if (parts.size() >= 5 && parts[3] == QLatin1String("records")) {
            // operator[] creates an empty list for an unknown collection, so the first GET of a
            // collection answers an empty records array.
            QList<QJsonObject> &list = collections[parts[4]];
            if (request.method == "GET") {
                QJsonArray records;
                for (const QJsonObject &envelope : list)
                    records.append(envelope);
                return FakeRelayTransport::reply(200, QJsonDocument(QJsonObject{{"records", records}}).toJson());
            }
            // Any method other than GET on a records path counts as a write of the request body.
            const QJsonObject envelope = jsonOf(request.body);
            // Matching is done on the envelope's id: an existing entry is replaced in place and
            // keeps its position, and otherwise the envelope is added at the end.
            const auto same = std::find_if(list.begin(), list.end(),
                                           [&](const QJsonObject &e) { return e.value("id") == envelope.value("id"); });
            if (same != list.end())
                *same = envelope;
            else
                list.append(envelope);
            return FakeRelayTransport::reply(200, writeReply);
        }
        // On an attachment path, any method other than PUT reads the attachment back.
        if (parts.size() == 5 && parts[3] == QLatin1String("attachments")) {
            if (request.method == "PUT") {
                attachments.insert(parts[4], request.body);
                return FakeRelayTransport::reply(200, attachmentReply);
            }
            if (!attachments.contains(parts[4]))
                return FakeRelayTransport::reply(404, "no such attachment");
            return FakeRelayTransport::reply(200, attachments.value(parts[4]));
        }
        // A request that matches neither a records path nor a five-part attachments path gets this
        // 404 text, which shows where it went astray.
        return FakeRelayTransport::reply(404, "unknown path");
    }
};

} // namespace

// Each test starts from a fresh home, fresh stores and a fresh service built by init;
// pairWithFakeRoom then pairs the service and sends all later requests to m_room.
class RelayClientTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void roomCreationSendsOneUnsignedRequestAndStoresTheSecretInTheKeyring();
    void roomCreationReplies_data();
    void roomCreationReplies();
    void signingMatchesTheFixedVectors();
    void signedRequestsCarryTheProtocolHeaders_data();
    void signedRequestsCarryTheProtocolHeaders();
    void withoutPairingNothingIsSent();
    void anUnreadableKeyringIsNotNotPaired();
    void theKeyringIsReadOnceWhileThePairingsStayTheSame();
    void errorRepliesCarryTheRelaysText_data();
    void errorRepliesCarryTheRelaysText();
    void sealingUsesTheRoomKey();
    void recordsRoundTripThroughSealedEnvelopes();
    void fetchesFilterSortAndLimit_data();
    void fetchesFilterSortAndLimit();
    void oneUnreadableRecordFailsTheWholeFetch_data();
    void oneUnreadableRecordFailsTheWholeFetch();
    void attachmentsUploadAndDownloadIntoAPrivateFolder();
    void attachmentNamesOtherThanTheCanonicalFormAreRefused_data();
    void attachmentNamesOtherThanTheCanonicalFormAreRefused();
    void attachmentDownloadFailures_data();
    void attachmentDownloadFailures();
    void pairingLinkRoundTrips();
    void pairingLinksThatAreRefused_data();
    void pairingLinksThatAreRefused();
    void aClientGoneWhileTheRelayAnswersDropsTheAnswer();
    void theRelayLogNamesNoSecretKeyOrSignature();

private:
    LumoraRelaySyncService &service() { return *m_service; }
    void pairWithFakeRoom();

    std::unique_ptr<lumora::test::TestHome> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<InMemorySecretStore> m_secretStore;
    // Lasts across tests; init clears its recorded requests and its handler so that each test sees
    // only its own traffic.
    FakeRelayTransport m_transport;
    // Reset in init. The transport calls it through std::ref, so any change a test makes to it
    // applies to the very next request.
    FakeRoom m_room;
    std::unique_ptr<LumoraRelaySyncService> m_service;
    // The display name holds &, =, a space and é, so the pairing link has to percent-encode it.
    LumoraRelayHostIdentity m_identity{hostA, QStringLiteral("DEVICE-1"), QStringLiteral("Studio & Co = 1 é"),
                                       QStringLiteral("1.2.3")};
};

void RelayClientTest::init()
{
    m_dir = std::make_unique<lumora::test::TestHome>();
    m_dir->enter();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("defaults.json")));
    m_secretStore = std::make_unique<InMemorySecretStore>();
    m_room = FakeRoom();
    m_transport.clearRequests();
    m_transport.setHandler({});
    // The base URL has a path and a query on purpose: room requests drop both, while the pairing
    // link keeps them whole.
    m_service = std::make_unique<LumoraRelaySyncService>(
        QUrl(QStringLiteral("https://relay.example.org/base/path?q=1")), PairingDomain{*m_defaults, *m_secretStore},
        m_transport, QStringLiteral("DEVICE-1"));
}

// init replaces the defaults and the secret store before it replaces the service, so the service
// is destroyed here first and never outlives the stores it was built on.
void RelayClientTest::cleanup()
{
    m_service.reset();
}

// Pairs through a creation reply that names ROOM-1, then hands all requests to m_room and forgets
// the creation request, so each test's request list starts out empty.
void RelayClientTest::pairWithFakeRoom()
{
    m_transport.setHandler(
        [](const RelayRequest &) { return FakeRelayTransport::reply(200, R"({"ok": true, "roomID": "ROOM-1"})"); });
    // The creation request has to go to this handler, because m_room has no route for POST
    // /v1/rooms and would answer it with a 404.
    await(service().ensurePairing(m_identity));
    m_transport.setHandler(std::ref(m_room));
    m_transport.clearRequests();
}

void RelayClientTest::roomCreationSendsOneUnsignedRequestAndStoresTheSecretInTheKeyring()
{
    // A 201 status instead of 200, and a relayBaseURL of its own, show that both are accepted and
    // that the relay named in the reply is used from then on.
    m_transport.setHandler([](const RelayRequest &) {
        return FakeRelayTransport::reply(
            201, R"({"ok": true, "roomID": "ROOM-1", "relayBaseURL": "https://eu.relay.example.org:8443"})");
    });
    const LumoraRelayPairing pairing = await(service().ensurePairing(m_identity));

    QCOMPARE(m_transport.requests().size(), 1);
    const RelayRequest &create = m_transport.requests().first();
    QCOMPARE(create.method, QByteArray("POST"));
    QCOMPARE(create.url, QUrl(QStringLiteral("https://relay.example.org/v1/rooms"))); // the base's path is dropped
    // Room creation carries no signature header; the key that later requests are signed with is
    // delivered in this very body.
    QCOMPARE(create.header("X-Lumora-Signature"), QByteArray());
    QVERIFY(!create.signAgain); // never sent twice: a second one would make a second room
    // Accept comes first among the headers, just as in signed requests.
    QCOMPARE(create.headers.first(), std::make_pair(QByteArray("Accept"), QByteArray("application/json")));
    const QJsonObject body = jsonOf(create.body);
    // QJsonObject keys come back sorted, so this checks the exact set of fields and that nothing
    // else is sent.
    QCOMPARE(body.keys(), (QStringList{"appVersion", "authKey", "deviceID", "deviceName", "hostID"}));
    QCOMPARE(body.value("hostID").toString(), uuidText(hostA));
    // The relay gets the signing key, never the secret.
    QCOMPARE(body.value("authKey").toString(),
             SyncCrypto::base64UrlEncode(RelayKeys::derive(pairing.roomSecret).authKey));
    QVERIFY(!create.body.contains(pairing.roomSecret.toUtf8()));

    // 43 characters is the length of 32 bytes in unpadded base64url, the same form as the secrets
    // this file builds by hand.
    QCOMPARE(pairing.roomSecret.size(), 43);
    QCOMPARE(pairing.relayBaseURL, QUrl(QStringLiteral("https://eu.relay.example.org:8443")));
    // The secret is kept in the secret store under the room id; the defaults file read next must
    // not contain it.
    QCOMPARE(m_secretStore->secrets().value(QStringLiteral("ROOM-1")), pairing.roomSecret);
    QFile settings(m_defaults->filePath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains(pairing.roomSecret.toUtf8()));
    const LumoraRelayPairing stored = *service().currentPairing();
    QCOMPARE(stored.roomSecret, pairing.roomSecret);
    QCOMPARE(stored.createdAt, at(pairing.createdAt.toSecsSinceEpoch())); // stored to whole seconds

    // Stored: asking again sends nothing, and room requests go to the relay the reply named.
    m_transport.clearRequests();
    // Asking again returns the stored pairing unchanged.
    QCOMPARE(await(service().ensurePairing(m_identity)), stored);
    QVERIFY(m_transport.requests().isEmpty());
    QCOMPARE(service().signedRequest("GET", QStringLiteral("/records/hosts"), {}).url,
             QUrl(QStringLiteral("https://eu.relay.example.org:8443/v1/rooms/ROOM-1/records/hosts")));
}

void RelayClientTest::roomCreationReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: stored
    QTest::newRow("refused with a reason") << 200 << QByteArray(R"({"ok": false, "error": "Room quota reached."})")
                                           << QStringLiteral("Room quota reached.");
    QTest::newRow("ok without a room") << 200 << QByteArray(R"({"ok": true})")
                                       << QStringLiteral("Lumora Relay rejected the room.");
    QTest::newRow("ok with an empty room")
        << 200 << QByteArray(R"({"ok": true, "roomID": ""})") << QStringLiteral("Lumora Relay rejected the room.");
    QTest::newRow("null room") << 200 << QByteArray(R"({"ok": true, "roomID": null, "error": null})")
                               << QStringLiteral("Lumora Relay rejected the room.");
    QTest::newRow("plain http relay named")
        << 200 << QByteArray(R"({"ok": true, "roomID": "R", "relayBaseURL": "http://relay.example.org"})")
        << QStringLiteral("Lumora Relay returned an invalid response.");
    QTest::newRow("relay named without host")
        << 200 << QByteArray(R"({"ok": true, "roomID": "R", "relayBaseURL": "https:"})")
        << QStringLiteral("Lumora Relay returned an invalid response.");
    // The decoder's wording is not fixed, so for this row the test only checks that the error
    // names the missing ok field.
    QTest::newRow("no ok") << 200 << QByteArray(R"({"roomID": "R"})") << QString(); // decoder's error, checked below
    // A null relayBaseURL counts as none, so the configured base, path and query included, stays
    // the pairing's relay.
    QTest::newRow("stored") << 200 << QByteArray(R"({"ok": true, "roomID": "R", "relayBaseURL": null})") << QString();
}

void RelayClientTest::roomCreationReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    m_transport.setHandler([=](const RelayRequest &) { return FakeRelayTransport::reply(status, body); });
    const std::optional<QString> error = failureOf(service().ensurePairing(m_identity));
    // currentDataTag singles out the one row whose failure text comes from the decoder.
    if (QByteArray(QTest::currentDataTag()) == "no ok") {
        QVERIFY(error && error->contains(QLatin1String("ok")));
    } else if (failure.isEmpty()) {
        QCOMPARE(error, std::nullopt);
        QCOMPARE(service().currentPairing()->relayBaseURL,
                 QUrl(QStringLiteral("https://relay.example.org/base/path?q=1")));
        // Rows that store a pairing stop here, and every failing row falls through to the check
        // that nothing was kept.
        return;
    } else {
        QCOMPARE(error, std::optional(failure));
    }
    // Nothing of a failed creation is kept.
    QCOMPARE(service().currentPairing(), std::nullopt);
    // A failed creation must leave no secret behind in the store either.
    QVERIFY(m_secretStore->secrets().isEmpty());
}

// Fixed vectors pin key derivation, request signing and sealing to known outputs.
void RelayClientTest::signingMatchesTheFixedVectors()
{
    // The file is found through LUMORA_TEST_SOURCE_DIR; when that variable is unset the path
    // starts at the root, and the failed open fails the test.
    QFile file(QString::fromUtf8(qgetenv("LUMORA_TEST_SOURCE_DIR")) + QStringLiteral("/tests/relay/vectors.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject vectors = jsonOf(file.readAll());
    const RelayKeys keys = RelayKeys::derive(vectors.value("roomSecret").toString());
    QCOMPARE(SyncCrypto::base64UrlEncode(keys.authKey), vectors.value("authKey").toString());
    QCOMPARE(SyncCrypto::base64UrlEncode(keys.encryptionKey), vectors.value("encryptionKey").toString());

    const QJsonObject signing = vectors.value("signing").toObject();
    // The method is passed lower-cased, so the signature can only match the vector if signature()
    // normalises the case itself, as the canonical text in signedRequestsCarryTheProtocolHeaders
    // does.
    QCOMPARE(LumoraRelaySyncService::signature(
                 keys.authKey, signing.value("method").toString().toLower().toUtf8(),
                 signing.value("roomPath").toString(), signing.value("timestamp").toString().toUtf8(),
                 signing.value("nonce").toString().toUtf8(), signing.value("deviceID").toString(),
                 signing.value("body").toString().toUtf8()),
             signing.value("signature").toString().toUtf8());

    const QJsonObject sealing = vectors.value("sealing").toObject();
    // With the vector's fixed nonce the sealed box is deterministic and can be compared byte for
    // byte, while the service's own sealing differs on every call.
    const QByteArray box =
        SyncCrypto::aesGcmSeal(keys.encryptionKey, QByteArray::fromHex(sealing.value("nonceHex").toString().toLatin1()),
                               sealing.value("plaintext").toString().toUtf8());
    QCOMPARE(SyncCrypto::base64UrlEncode(box), sealing.value("box").toString());

    // Protocol constants: 15-, 4- and 18-byte ASCII texts.
    QCOMPARE(RelayProtocol::keySalt.size(), 15);
    QCOMPARE(RelayProtocol::authKeyInfo.size(), 4);
    QCOMPARE(RelayProtocol::encryptionKeyInfo.size(), 18);
    // A secret like this one is refused with LumoraRelaySyncError instead of being turned into
    // keys.
    QVERIFY_THROWS_EXCEPTION(LumoraRelaySyncError, RelayKeys::derive(QStringLiteral("abcde")));
}

void RelayClientTest::signedRequestsCarryTheProtocolHeaders_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // One row has no body and no content type; the other has both and a lower-case method, which
    // checks that signing upper-cases the method and that Content-Type appears only when it is
    // given.
    QTest::newRow("get without body") << QByteArray("GET") << QByteArray() << QByteArray();
    QTest::newRow("lower-case put with body")
        << QByteArray("put") << QByteArray("{}") << QByteArray("application/json");
}

void RelayClientTest::signedRequestsCarryTheProtocolHeaders()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    pairWithFakeRoom();
    const QString roomPath = QStringLiteral("/records/panels");
    // Taken before signing so that the timestamp can be bounded on both sides, in whole seconds.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const RelayRequest request = service().signedRequest(method, roomPath, body, contentType);

    // The base's path and query are dropped, and roomPath is appended after the room id.
    QCOMPARE(request.url, QUrl(QStringLiteral("https://relay.example.org/v1/rooms/ROOM-1/records/panels")));
    QCOMPARE(request.body, body);
    QStringList names;
    for (const auto &header : request.headers)
        names.append(QString::fromLatin1(header.first));
    // The order of the headers is part of the check, with Content-Type last when it is present.
    QStringList expected{"Accept", "X-Lumora-Timestamp", "X-Lumora-Nonce", "X-Lumora-Device-ID", "X-Lumora-Signature"};
    if (!contentType.isEmpty())
        expected.append(QStringLiteral("Content-Type"));
    QCOMPARE(names, expected);
    const qint64 timestamp = request.header("X-Lumora-Timestamp").toLongLong();
    QVERIFY(timestamp >= before && timestamp <= QDateTime::currentSecsSinceEpoch());
    QVERIFY(parseUuid(QString::fromLatin1(request.header("X-Lumora-Nonce"))));
    QCOMPARE(request.header("X-Lumora-Device-ID"), QByteArray("DEVICE-1"));

    // The signature checks out the way the relay checks it: method upper-cased.
    const RelayKeys keys = RelayKeys::derive(service().currentPairing()->roomSecret);
    // The canonical text has six lines: the upper-cased method, the room-relative path, the
    // timestamp, the nonce, the device id and the base64url SHA-256 of the body, all HMAC-SHA256'd
    // with the auth key. For the GET row the last line is the hash of empty input.
    const auto signatureOf = [&](const RelayRequest &signedOne) {
        const QByteArray canonical = method.toUpper() + '\n' + roomPath.toUtf8() + '\n'
            + signedOne.header("X-Lumora-Timestamp") + '\n' + signedOne.header("X-Lumora-Nonce") + "\nDEVICE-1\n"
            + SyncCrypto::base64UrlEncode(SyncCrypto::sha256(body)).toLatin1();
        return SyncCrypto::base64UrlEncode(SyncCrypto::hmacSha256(keys.authKey, canonical)).toLatin1();
    };
    QCOMPARE(request.header("X-Lumora-Signature"), signatureOf(request));
    // Two requests never share a nonce.
    QVERIFY(service().signedRequest(method, roomPath, body).header("X-Lumora-Nonce")
            != request.header("X-Lumora-Nonce"));

    // The same request signed anew, for the one time a transport may send it again: a nonce of
    // its own and a signature that checks out, all else the same.
    QVERIFY(request.signAgain);
    // signAgain is set on signed requests only; the room-creation request has none, as
    // roomCreationSendsOneUnsignedRequestAndStoresTheSecretInTheKeyring checks.
    const RelayRequest anew = request.signAgain();
    QCOMPARE(anew.method, request.method);
    QCOMPARE(anew.url, request.url);
    QCOMPARE(anew.body, request.body);
    QCOMPARE(anew.header("Content-Type"), request.header("Content-Type"));
    QVERIFY(anew.header("X-Lumora-Nonce") != request.header("X-Lumora-Nonce"));
    QCOMPARE(anew.header("X-Lumora-Signature"), signatureOf(anew));
}

void RelayClientTest::withoutPairingNothingIsSent()
{
    // Before pairing, the status is Unpaired and every call fails with the same text before any
    // request is built.
    QCOMPARE(service().connectionStatus().kind, LumoraRelayConnectionStatus::Kind::Unpaired);
    const QString notPaired = QStringLiteral("Pair an iPhone with Lumora first.");
    QCOMPARE(failureOf(service().fetchPendingQuickTaskCommands(hostA, 100)), std::optional(notPaired));
    QCOMPARE(failureOf(service().saveHost(LumoraHost{})), std::optional(notPaired));
    QVERIFY(m_transport.requests().isEmpty());

    pairWithFakeRoom();
    // Once paired, the status is Available and fetches reach the room.
    QCOMPARE(service().connectionStatus().kind, LumoraRelayConnectionStatus::Kind::Available);
    QCOMPARE(await(service().fetchQuickTaskSnapshots(hostA, 100)).size(), 0);
    service().unpair();
    // Clearing the list after unpairing shows that the failing fetch sends nothing new.
    m_transport.clearRequests();
    QCOMPARE(failureOf(service().fetchQuickTaskSnapshots(hostA, 100)), std::optional(notPaired));
    QVERIFY(m_transport.requests().isEmpty());
    // Unpairing also removes the room's secret from the store.
    QVERIFY(m_secretStore->secrets().isEmpty());
}

// A keyring failure must surface as its own error and must not be taken for having no pairing.
void RelayClientTest::anUnreadableKeyringIsNotNotPaired()
{
    pairWithFakeRoom();
    // From here on, every lookup in the in-memory store fails with this text.
    m_secretStore->setFailure(QStringLiteral("The keyring could not read a relay room secret: locked"));
    const std::optional<QString> error = failureOf(service().fetchPendingPanelEditCommands(hostA, 100));
    QCOMPARE(error, std::optional(QStringLiteral("The keyring could not read a relay room secret: locked")));
    // currentPairing throws instead of answering nullopt, which would read as being unpaired.
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, service().currentPairing());
    // pairWithFakeRoom cleared the list, so this shows no request was made while the secret was
    // unreadable.
    QVERIFY(m_transport.requests().isEmpty());
    // Nothing was written over the pairing meanwhile: with the keyring back, it is there.
    m_secretStore->setFailure(std::nullopt);
    QCOMPARE(service().currentPairing()->roomID, QStringLiteral("ROOM-1"));
}

void RelayClientTest::theKeyringIsReadOnceWhileThePairingsStayTheSame()
{
    pairWithFakeRoom();
    // lookups counts reads from the store; the fifteen operations below may add at most one, so
    // the secret is kept between requests while the pairings stay the same.
    const int before = m_secretStore->lookups();
    for (int i = 0; i < 5; ++i) {
        await(service().saveHost(LumoraHost{}));
        await(service().fetchActiveHosts(at(0), 10));
        QCOMPARE(service().decryptData(service().encryptData("plain")), QByteArray("plain"));
    }
    QVERIFY2(m_secretStore->lookups() - before <= 1, qPrintable(QString::number(m_secretStore->lookups() - before)));

    // The settings file changed elsewhere (another room selected): the next request reads the
    // pairings again and goes to that room, signed with its key.
    UserDefaults elsewhere(m_defaults->filePath());
    LumoraRelayPairing other = *service().currentPairing();
    other.roomID = QStringLiteral("ROOM-2");
    other.roomSecret = SyncCrypto::base64UrlEncode(QByteArray(32, 'k'));
    LumoraRelayPairingStore::save(other, PairingDomain{elsewhere, *m_secretStore}, true);
    m_defaults->reload();
    m_transport.clearRequests();
    await(service().saveHost(LumoraHost{}));
    // The request goes to ROOM-2, so the pairings were read again instead of the cached room being
    // reused.
    QVERIFY(m_transport.requests().constLast().url.path().startsWith(QStringLiteral("/v1/rooms/ROOM-2/")));
    // Data sealed with ROOM-2's key opens, so the cached keys were replaced as well.
    QCOMPARE(service().decryptData(SyncCrypto::aesGcmSeal(RelayKeys::derive(other.roomSecret).encryptionKey, "x")),
             QByteArray("x"));

    // Unpaired through the client: nothing kept answers for the room any more.
    service().unpair();
    QCOMPARE(failureOf(service().saveHost(LumoraHost{})),
             std::optional(QStringLiteral("Pair an iPhone with Lumora first.")));
}

void RelayClientTest::errorRepliesCarryTheRelaysText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("refusal text") << 401 << QByteArray("Signature does not match.")
                                  << QStringLiteral("Signature does not match.");
    QTest::newRow("too large") << 413 << QByteArray("The record is larger than 4 MiB.")
                               << QStringLiteral("The record is larger than 4 MiB.");
    // A single space counts as a message in its own right and passes through untrimmed.
    QTest::newRow("a single blank, untrimmed") << 409 << QByteArray(" ") << QStringLiteral(" ");
    // An empty body or one that is not UTF-8 gives the generic text instead.
    QTest::newRow("empty body") << 500 << QByteArray() << QStringLiteral("Lumora Relay returned an invalid response.");
    QTest::newRow("not UTF-8") << 500 << QByteArray("\xff\xfe")
                               << QStringLiteral("Lumora Relay returned an invalid response.");
    // Status 0 marks the row where the handler throws a transport error, and its text must pass
    // through unchanged.
    QTest::newRow("no answer at all") << 0 << QByteArray() << QStringLiteral("Connection refused");
}

void RelayClientTest::errorRepliesCarryTheRelaysText()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    pairWithFakeRoom();
    m_transport.setHandler([=](const RelayRequest &) {
        if (status == 0)
            throw RelayTransportError(message);
        return FakeRelayTransport::reply(status, body);
    });
    QCOMPARE(failureOf(service().saveHost(LumoraHost{})), std::optional(message));
    // A write and a fetch must both report the same text.
    QCOMPARE(failureOf(service().fetchActiveHosts(at(0), 10)), std::optional(message));
    // The relay's status stays with its words.
    if (status != 0) {
        try {
            await(service().saveHost(LumoraHost{}));
            QFAIL("the save did not fail");
        } catch (const LumoraRelaySyncError &error) {
            // The error keeps the relay's status along with its text.
            QCOMPARE(error.httpStatus(), status);
        }
    }
}

void RelayClientTest::sealingUsesTheRoomKey()
{
    pairWithFakeRoom();
    const QByteArray first = service().encryptData("plain");
    const QByteArray second = service().encryptData("plain");
    // Sealing the same plain text twice gives different boxes, so something random goes into every
    // box.
    QVERIFY(first != second);
    // 5 bytes of plain text become 33, a fixed 28 bytes beyond the plain text.
    QCOMPARE(first.size(), 5 + 28);
    QCOMPARE(service().decryptData(first), QByteArray("plain"));
    // Another room's secret opens nothing of this room.
    const QByteArray foreign = SyncCrypto::aesGcmSeal(
        RelayKeys::derive(SyncCrypto::base64UrlEncode(QByteArray(32, 'z'))).encryptionKey, "plain");
    // A key derived from another secret cannot open the box and fails with CryptoError.
    QVERIFY_THROWS_EXCEPTION(SyncCrypto::CryptoError, service().decryptData(foreign));
}

void RelayClientTest::recordsRoundTripThroughSealedEnvelopes()
{
    pairWithFakeRoom();
    LumoraPanelEditCommand command;
    command.id = QUuid::createUuid();
    command.hostID = hostA;
    command.panelID = hostB;
    command.sourceDeviceID = QStringLiteral("PHONE");
    command.baseTextHash = QStringLiteral("hash");
    command.proposedText = QStringLiteral("secret words");
    // The dates have milliseconds and one lies before the epoch: the metadata below shows 1900 ms
    // as "1" and -1500 ms as "-1", so seconds are cut toward zero; flooring would give -2.
    command.requestedAt = QDateTime::fromMSecsSinceEpoch(1900, Qt::UTC);
    command.updatedAt = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
    // The save answers with the command exactly as given, milliseconds included.
    QCOMPARE(await(service().savePanelEditCommand(command)), command);

    const RelayRequest &put = m_transport.requests().last();
    QCOMPARE(put.method, QByteArray("PUT"));
    QCOMPARE(put.url.path(), QStringLiteral("/v1/rooms/ROOM-1/records/panelEditCommands/") + uuidText(command.id));
    QCOMPARE(put.header("Content-Type"), QByteArray("application/json"));
    // The proposed text travels only inside the sealed payload.
    QVERIFY(!put.body.contains("secret words"));
    const QJsonObject envelope = jsonOf(put.body);
    // Besides id and updatedAt, the relay can read only the metadata, while the record itself is
    // in the payload.
    QCOMPARE(envelope.keys(), (QStringList{"id", "metadata", "payload", "updatedAt"}));
    QCOMPARE(envelope.value("metadata").toObject(),
             (QJsonObject{{"hostID", uuidText(hostA)},
                          {"panelID", uuidText(hostB)},
                          {"sourceDeviceID", "PHONE"},
                          {"state", "pending"},
                          {"requestedAt", "1"},
                          {"updatedAt", "-1"}}));
    // The envelope's time is the write's, not the record's.
    QVERIFY(JsonCoding::decodeDate(envelope.value("updatedAt")) >= QDateTime::currentDateTimeUtc().addSecs(-60));

    // Records travel with whole-second dates.
    command.requestedAt = at(1);
    command.updatedAt = at(-1);
    await(service().savePanelEditCommand(command));
    // Fetching the pending commands for hostA finds exactly this one command, equal to what was
    // saved.
    QCOMPARE(await(service().fetchPendingPanelEditCommands(hostA, 100)), QList<LumoraPanelEditCommand>{command});
    // Written back accepted under the same id: replaced, and no longer pending.
    command.state = LumoraPanelEditCommandState::Accepted;
    // FakeRoom replaces the envelope that has the same id, so the room still holds a single
    // command.
    await(service().savePanelEditCommand(command));
    QCOMPARE(jsonOf(m_transport.requests().last().body).value("metadata").toObject().value("state").toString(),
             QStringLiteral("accepted"));
    // An accepted command no longer counts as pending, but it is still listed when fetching by
    // source device.
    QVERIFY(await(service().fetchPendingPanelEditCommands(hostA, 100)).isEmpty());
    QCOMPARE(await(service().fetchPanelEditCommands(hostA, QStringLiteral("PHONE"), 100)).size(), 1);

    // A 2xx write reply counts whatever "ok" says, but it must have one.
    m_room.writeReply = R"({"ok": false})";
    // ok false in a 2xx write reply is not treated as a failure.
    QCOMPARE(failureOf(service().savePanelEditCommand(command)), std::nullopt);
    m_room.writeReply = R"({})";
    // A write reply with no ok field at all is a failure.
    QVERIFY(failureOf(service().savePanelEditCommand(command)).has_value());
}

void RelayClientTest::fetchesFilterSortAndLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected"); // prompts of pending commands of host A, in order
    // Rows are stored in the order a3, b1, a1, done, a2, a4. Among host A's pending rows, a3 and
    // a4 tie at 300 and keep the order in which they were written.
    QTest::newRow("all, oldest first, ties in relay order") << 100 << QStringList{"a1", "a2", "a3", "a4"};
    // With a limit of 2 the result is a1, a2 even though a3 was stored first, so the cut happens
    // after sorting.
    QTest::newRow("limit cuts after sorting") << 2 << QStringList{"a1", "a2"};
    // A limit of zero returns nothing; it does not mean no limit.
    QTest::newRow("limit zero") << 0 << QStringList{};
}

void RelayClientTest::fetchesFilterSortAndLimit()
{
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    pairWithFakeRoom();
    struct Row {
        const char *prompt;
        QUuid host;
        LumoraQuickTaskCommandState state;
        qint64 requested;
    };
    // b1 is pending but belongs to hostB, and done is hostA's oldest command but accepted; both
    // must be left out.
    const Row rows[] = {
        {"a3", hostA, LumoraQuickTaskCommandState::Pending, 300},
        {"b1", hostB, LumoraQuickTaskCommandState::Pending, 50},
        {"a1", hostA, LumoraQuickTaskCommandState::Pending, 100},
        {"done", hostA, LumoraQuickTaskCommandState::Accepted, 10},
        {"a2", hostA, LumoraQuickTaskCommandState::Pending, 200},
        {"a4", hostA, LumoraQuickTaskCommandState::Pending, 300},
    };
    for (const Row &row : rows) {
        LumoraQuickTaskCommand command;
        command.id = QUuid::createUuid();
        command.hostID = row.host;
        command.sourceDeviceID = QStringLiteral("PHONE");
        command.prompt = QString::fromLatin1(row.prompt);
        command.state = row.state;
        command.requestedAt = command.updatedAt = at(row.requested);
        await(service().saveQuickTaskCommand(command));
    }
    QStringList prompts;
    for (const LumoraQuickTaskCommand &command : await(service().fetchPendingQuickTaskCommands(hostA, limit)))
        prompts.append(command.prompt);
    QCOMPARE(prompts, expected);
}

void RelayClientTest::oneUnreadableRecordFailsTheWholeFetch_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("message");
    // An empty payload gets a message of its own, separate from one that fails to open.
    QTest::newRow("empty payload") << QString()
                                   << QStringLiteral("Lumora Relay record hosts/BAD-ID did not contain a payload.");
    // A record that does not open is named, so that it can be found on the relay.
    QTest::newRow("not base64url") << QStringLiteral("a b")
                                   << QStringLiteral("Lumora Relay record hosts/BAD-ID could not be read: Lumora could "
                                                     "not encrypt or decrypt the relay payload.");
    // Only the prefix is fixed here, because the rest of the message comes from the cryptographic
    // layer.
    QTest::newRow("sealed for another room")
        << QStringLiteral("foreign") << QStringLiteral("Lumora Relay record hosts/BAD-ID could not be read: ");
}

void RelayClientTest::oneUnreadableRecordFailsTheWholeFetch()
{
    QFETCH(QString, payload);
    QFETCH(QString, message);
    pairWithFakeRoom();
    LumoraHost host;
    host.id = hostA;
    host.deviceID = QStringLiteral("DEVICE-1");
    host.lastSeenAt = at(1000);
    // Expiring 600 seconds from now, the good host counts as active when fetched at the current
    // time.
    host.expiresAt = at(QDateTime::currentSecsSinceEpoch() + 600);
    await(service().saveHost(host));
    // A payload sealed with a key from another room is valid base64url but will not open.
    if (payload == QLatin1String("foreign"))
        payload = SyncCrypto::base64UrlEncode(SyncCrypto::aesGcmSeal(QByteArray(32, 'q'), "{}"));
    // An expired record of another host still fails the fetch: nothing is skipped.
    m_room.collections["hosts"].append(QJsonObject{
        {"id", "BAD-ID"}, {"metadata", QJsonObject{}}, {"payload", payload}, {"updatedAt", "2024-01-01T00:00:00Z"}});
    const std::optional<QString> error = failureOf(service().fetchActiveHosts(QDateTime::currentDateTimeUtc(), 100));
    QVERIFY(error);
    // startsWith is used because the foreign row's message ends with text the test does not fix.
    QVERIFY2(error->startsWith(message), qPrintable(*error));
    // The expiry test is strict: a host whose expiresAt equals now is not active.
    m_room.collections["hosts"].removeLast();
    QCOMPARE(await(service().fetchActiveHosts(host.expiresAt, 100)).size(), 0);
    // One second before expiry the host is active and comes back equal to what was saved.
    QCOMPARE(await(service().fetchActiveHosts(host.expiresAt.addSecs(-1), 100)), QList<LumoraHost>{host});
}

void RelayClientTest::attachmentsUploadAndDownloadIntoAPrivateFolder()
{
    pairWithFakeRoom();
    const QUuid id = QUuid::createUuid();
    const QString source = m_dir->filePath(QStringLiteral("photo.png"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 11 bytes: 0x89 followed by the ten characters of "PNG pixels".
    file.write("\x89PNG pixels");
    file.close();

    const QString name = await(service().saveAttachmentAsset(source, id, QUuid::createUuid(), at(0)));
    QCOMPARE(name, QStringLiteral("attachment-") + uuidText(id)); // whatever name the reply holds
    const RelayRequest &put = m_transport.requests().last();
    QCOMPARE(put.url.path(), QStringLiteral("/v1/rooms/ROOM-1/attachments/") + name);
    QCOMPARE(put.header("Content-Type"), QByteArray("application/octet-stream"));
    // 11 + 28 is the same fixed overhead that encryptData adds.
    QCOMPARE(put.body.size(), 11 + 28); // raw sealed bytes, not base64

    const QString downloaded = await(service().fetchAttachmentAsset(name));
    // Downloads go into the service's own folder, under the attachment's name with a fixed suffix.
    QCOMPARE(QFileInfo(downloaded).fileName(), name + QStringLiteral("-LumoraRelayAttachment"));
    QCOMPARE(QFileInfo(downloaded).absolutePath(), LumoraRelaySyncService::downloadedAttachmentsDirectory());
    QFile opened(downloaded);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), QByteArray("\x89PNG pixels"));
    // 0x0077 covers QFileDevice's group and other permission bits, so only the owner has any
    // access.
    QCOMPARE(QFileInfo(downloaded).permissions() & 0x0077, QFileDevice::Permissions()); // no group/other bits
    QCOMPARE(QFileInfo(LumoraRelaySyncService::downloadedAttachmentsDirectory()).permissions() & 0x0077,
             QFileDevice::Permissions());
    // The download's GET request carries no body.
    QVERIFY(m_transport.requests().last().body.isEmpty());

    // A second download replaces the first; discarding removes it, and only inside its folder.
    m_room.attachments[name] = service().encryptData("second");
    // The second download comes back at the same path, overwriting the first file.
    QCOMPARE(await(service().fetchAttachmentAsset(name)), downloaded);
    opened.close();
    // Reopened so that reading starts at the beginning of the new content.
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), QByteArray("second"));
    // A path outside the download folder is left alone.
    LumoraRelaySyncService::discardDownloadedAttachment(source);
    QVERIFY(QFile::exists(source));
    LumoraRelaySyncService::discardDownloadedAttachment(downloaded);
    QVERIFY(!QFile::exists(downloaded));
}

void RelayClientTest::attachmentNamesOtherThanTheCanonicalFormAreRefused_data()
{
    QTest::addColumn<QString>("name");
    // The canonical form is attachment- followed by uuidText exactly, and each row breaks it in
    // one way.
    const QString id = uuidText(hostA);
    QTest::newRow("path climbing") << QStringLiteral("attachment-../../../etc/passwd");
    QTest::newRow("lower-case id") << QStringLiteral("attachment-") + id.toLower();
    QTest::newRow("braces") << QStringLiteral("attachment-{") + id + QLatin1Char('}');
    QTest::newRow("trailing slash") << QStringLiteral("attachment-") + id + QLatin1Char('/');
    QTest::newRow("query") << QStringLiteral("attachment-") + id + QStringLiteral("?x");
    QTest::newRow("other prefix") << QStringLiteral("asset-") + id;
    QTest::newRow("empty") << QString();
}

void RelayClientTest::attachmentNamesOtherThanTheCanonicalFormAreRefused()
{
    QFETCH(QString, name);
    pairWithFakeRoom();
    QCOMPARE(failureOf(service().fetchAttachmentAsset(name)),
             std::optional(QStringLiteral("A Lumora Relay attachment has an invalid name.")));
    // The name is refused before any request is built and before the download folder is created.
    QVERIFY(m_transport.requests().isEmpty());
    QVERIFY(!QFileInfo::exists(LumoraRelaySyncService::downloadedAttachmentsDirectory()));
}

void RelayClientTest::attachmentDownloadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // The 404 message names the attachment; the %1 is filled with that name in the check below.
    QTest::newRow("unknown") << 404 << QByteArray("gone") << QStringLiteral("Lumora Relay attachment %1 is missing.");
    // The relay's text "boom" is not passed on here; the generic message is given instead.
    QTest::newRow("server error with text")
        << 500 << QByteArray("boom") << QStringLiteral("Lumora Relay returned an invalid response.");
    // Forty bytes that do not open; the crypto layer's text is not fixed, so only the fact of
    // failure is checked.
    QTest::newRow("altered bytes") << 200 << QByteArray(40, 'x') << QString();
}

void RelayClientTest::attachmentDownloadFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    pairWithFakeRoom();
    const QString name = QStringLiteral("attachment-") + uuidText(hostB);
    m_transport.setHandler([=](const RelayRequest &) { return FakeRelayTransport::reply(status, body); });
    const std::optional<QString> error = failureOf(service().fetchAttachmentAsset(name));
    QVERIFY(error);
    if (!message.isEmpty())
        QCOMPARE(*error, message.contains(QLatin1String("%1")) ? message.arg(name) : message);
    // Whatever the failure, no file is left at the path a download would use.
    QVERIFY(!QFileInfo::exists(QDir(LumoraRelaySyncService::downloadedAttachmentsDirectory())
                                   .filePath(name + QStringLiteral("-LumoraRelayAttachment"))));
}

void RelayClientTest::pairingLinkRoundTrips()
{
    m_transport.setHandler(
        [](const RelayRequest &) { return FakeRelayTransport::reply(200, R"({"ok": true, "roomID": "ROOM 1&x=y"})"); });
    const QUrl link = await(service().pairingURL(m_identity));
    const QString text = link.toString(QUrl::FullyEncoded);
    // The relay value keeps the configured base's path and query, with = escaped as %3D, and the
    // room id reads ROOM%201%26x%3Dy.
    QVERIFY2(text.startsWith(QLatin1String(
                 "lumora://pair?relay=https://relay.example.org/base/path?q%3D1&room=ROOM%201%26x%3Dy&secret=")),
             qPrintable(text));
    // The name is UTF-8 percent-encoded, so é becomes %C3%A9.
    QVERIFY2(text.endsWith(QStringLiteral("&host=") + uuidText(hostA)
                           + QStringLiteral("&name=Studio%20%26%20Co%20%3D%201%20%C3%A9")),
             qPrintable(text));
    // Asking again sends nothing and gives the same room and secret.
    m_transport.clearRequests();
    QCOMPARE(await(service().pairingURL(m_identity)), link);
    QVERIFY(m_transport.requests().isEmpty());

    // The reading end, in a store of its own, gets the same pairing back.
    QTemporaryDir phoneDir;
    UserDefaults phoneDefaults(phoneDir.filePath(QStringLiteral("defaults.json")));
    InMemorySecretStore phoneSecrets;
    // A second service with its own stores and a different base URL stands for the phone, and pair
    // takes the relay from the link.
    LumoraRelaySyncService phone(QUrl(QStringLiteral("https://unused.example.org")), {phoneDefaults, phoneSecrets},
                                 m_transport, QStringLiteral("PHONE"));
    const LumoraRelayPairing read = phone.pair(QUrl::fromEncoded(text.toUtf8()));
    const LumoraRelayPairing mine = *service().currentPairing();
    QCOMPARE(read.relayBaseURL, mine.relayBaseURL);
    QCOMPARE(read.roomID, QStringLiteral("ROOM 1&x=y"));
    QCOMPARE(read.roomSecret, mine.roomSecret);
    QCOMPARE(read.hostID, std::optional(hostA));
    QCOMPARE(read.displayName, std::optional(QStringLiteral("Studio & Co = 1 é")));
    // pair also stores the pairing, secret included, in the phone's own stores.
    QCOMPARE(phone.currentPairing()->roomSecret, mine.roomSecret);
    // Both ends now seal for each other.
    QCOMPARE(phone.decryptData(service().encryptData("hello")), QByteArray("hello"));

    // A link for the same room without a name keeps the stored name and clears lastUnavailableAt.
    phone.recordSelectedHostUnavailable(at(5000));
    // The same link cut just before &name=, which leaves host as its last item.
    QUrl again = QUrl::fromEncoded(text.left(text.indexOf(QLatin1String("&name="))).toUtf8());
    const LumoraRelayPairing reread = phone.pair(again);
    // The returned pairing has no name, while the stored pairing keeps the earlier one.
    QCOMPARE(reread.displayName, std::nullopt);
    QCOMPARE(phone.currentPairing()->displayName, std::optional(QStringLiteral("Studio & Co = 1 é")));
    QCOMPARE(phone.currentPairing()->lastUnavailableAt, std::nullopt);
}

void RelayClientTest::pairingLinksThatAreRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("accepted");
    const QString rest = QStringLiteral("?relay=https://r.example.org&room=R&secret=S");
    // Scheme and host are compared without regard to letter case.
    QTest::newRow("letter case of scheme and host") << QStringLiteral("LUMORA://PAIR") + rest << true;
    // A host that is not a uuid is dropped rather than refused, so hostID is empty.
    QTest::newRow("host not a uuid") << QStringLiteral("lumora://pair") + rest + QStringLiteral("&host=nope") << true;
    QTest::newRow("other host") << QStringLiteral("lumora://pairing") + rest << false;
    QTest::newRow("other scheme") << QStringLiteral("https://pair") + rest << false;
    QTest::newRow("empty room") << QStringLiteral("lumora://pair?relay=https://r.example.org&room=&secret=S") << false;
    QTest::newRow("no secret") << QStringLiteral("lumora://pair?relay=https://r.example.org&room=R") << false;
    QTest::newRow("secret without value")
        << QStringLiteral("lumora://pair?relay=https://r.example.org&room=R&secret") << false;
    QTest::newRow("relay not an address") << QStringLiteral("lumora://pair?relay=nothing&room=R&secret=S") << false;
    // Query item names count letter case: Relay is not relay, so this link has no relay item.
    QTest::newRow("item names count case")
        << QStringLiteral("lumora://pair?Relay=https://r.example.org&room=R&secret=S") << false;
}

void RelayClientTest::pairingLinksThatAreRefused()
{
    QFETCH(QString, link);
    QFETCH(bool, accepted);
    if (accepted) {
        // The accepted rows have no host or name items, so both come back empty.
        const LumoraRelayPairing pairing = service().pair(QUrl(link));
        QCOMPARE(pairing.roomSecret, QStringLiteral("S"));
        QCOMPARE(pairing.hostID, std::nullopt);
        QCOMPARE(pairing.displayName, std::nullopt);
        return;
    }
    QVERIFY_THROWS_EXCEPTION(LumoraRelaySyncError, service().pair(QUrl(link)));
    // A refused link stores nothing.
    QCOMPARE(service().currentPairing(), std::nullopt);
}

void RelayClientTest::aClientGoneWhileTheRelayAnswersDropsTheAnswer()
{
    pairWithFakeRoom();
    // Holds the request's future open until the test resolves it, which happens after the client
    // is gone.
    struct Parked final : RelayTransport {
        QFuture<RelayReply> send(const RelayRequest &) override { return promise.future(); }
        async::Promise<RelayReply> promise;
    } parked;
    // This client shares the paired stores, so its fetch has a pairing and goes to the parked
    // transport.
    auto client = std::make_unique<LumoraRelaySyncService>(QUrl(QStringLiteral("https://relay.example.org")),
                                                           PairingDomain{*m_defaults, *m_secretStore}, parked,
                                                           QStringLiteral("DEVICE-1"));
    QFuture<QList<LumoraHost>> hosts = client->fetchActiveHosts(at(0), 10);
    // The client is destroyed while its request is parked; parked outlives it because it was
    // declared first.
    client.reset();
    parked.promise.resolve(FakeRelayTransport::reply(200, R"({"records": []})"));
    QTRY_VERIFY(hosts.isFinished());
    // The late answer is dropped: the future ends cancelled, with no result.
    QVERIFY(hosts.isCanceled());
}

namespace {
// Global because qInstallMessageHandler takes a plain function pointer, which cannot capture
// anything.
QStringList relayLog;
void keepRelayLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Lines from every other category are ignored.
    if (QByteArray(context.category) == "lumora.relay")
        relayLog.append(message);
}
} // namespace

void RelayClientTest::theRelayLogNamesNoSecretKeyOrSignature()
{
    // Debug and info output are turned on so that every line the category can write gets checked.
    QLoggingCategory::setFilterRules(QStringLiteral("lumora.relay.debug=true\nlumora.relay.info=true"));
    relayLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepRelayLine);
    // The guard restores the handler and the filter rules even when a failed check returns early.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });
    pairWithFakeRoom();
    const LumoraRelayPairing pairing = *service().currentPairing();
    LumoraHost host;
    host.id = hostA;
    // Saving and fetching a host, then a 401 reply, cover writes, reads and a refused request.
    host.lastSeenAt = host.expiresAt = at(1);
    await(service().saveHost(host));
    await(service().fetchActiveHosts(at(0), 10));
    m_transport.setHandler(
        [](const RelayRequest &) { return FakeRelayTransport::reply(401, "Signature does not match."); });
    failureOf(service().fetchActiveHosts(at(0), 10));

    QVERIFY(!relayLog.isEmpty()); // the category does say what happened
    const RelayKeys keys = RelayKeys::derive(pairing.roomSecret);
    // The room secret, both derived keys and every signature sent during this test must appear in
    // no logged line.
    QStringList secrets{pairing.roomSecret, SyncCrypto::base64UrlEncode(keys.authKey),
                        SyncCrypto::base64UrlEncode(keys.encryptionKey)};
    for (const RelayRequest &request : m_transport.requests())
        secrets.append(QString::fromLatin1(request.header("X-Lumora-Signature")));
    for (const QString &line : relayLog) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(RelayClientTest)
#include "tst_relayclient.moc"
