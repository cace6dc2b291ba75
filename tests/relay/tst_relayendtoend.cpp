// SPDX-License-Identifier: MIT
// The relay client against the relay double over real HTTPS, with room secrets in the real
// keyring of the test session, and a phone simulator that shares no code with the client (one
// process for the test, asked line by line).
#include "RelayDouble.h"
#include "../sync/RelayTestSupport.h"

#include "lumora/Async.h"
#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "composer/ComposerPanelController.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/pairing/RelayPairingWindowController.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"
#include "../support/TestHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace lumora;
using lumora::test::await;
using lumora::test::failureOf;

namespace {

using Run = lumora::test::ProgramRun;

QString sourceFile(const QString &name)
{
    return lumora::test::relayTestFile(name);
}

// The nonces of the double's count seen more than once, with their counts; empty when none.
QString seenMoreThanOnce(const QJsonObject &nonces)
{
    QStringList repeated;
    for (auto it = nonces.begin(); it != nonces.end(); ++it)
        if (it.value().toInt() != 1)
            repeated.append(it.key() + QStringLiteral(" seen %1 times").arg(it.value().toInt()));
    return repeated.join(QLatin1Char('\n'));
}

// The failure of the request `start` sends, if any. A request that goes out on a kept-alive
// connection the relay has just ended meets that end and is not sent again (the client cannot
// tell it from one the relay took); one more is then sent, on a new connection.
template <typename Start>
std::optional<QString> failureAfterAStaleConnection(Start start)
{
    std::optional<QString> failure = failureOf(start());
    if (failure) {
        qWarning() << "a request met a connection's end:" << *failure;
        failure = failureOf(start());
    }
    return failure;
}

Run run(const QString &program, const QStringList &arguments)
{
    return lumora::test::runProgram(program, arguments);
}

QString decodedQrCode(const QImage &image, const QString &path)
{
    image.save(path);
    // QR codes only, as a phone camera reads a pairing code: other symbologies find false
    // barcodes in the window's text now and then.
    return run(QStringLiteral("zbarimg"),
               {QStringLiteral("-q"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                QStringLiteral("-Sqrcode.enable"), path})
        .out;
}

} // namespace

class RelayEndToEndTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void bothSidesAgreeOnTheFixedVectors();
    void pairRecordAndAttachmentThroughTheDouble();
    void theDoubleRefusesBadRequestsAndTheClientSaysWhy();
    void aReplyLostOnTheWayIsOneRequestAndOneFailureTold();
    void aRequestMovedToANewConnectionIsSentOnce();
    void aReplyPastTheLimitIsRefusedUnread_data();
    void aReplyPastTheLimitIsRefusedUnread();
    void aRecordTooLargeForTheRelayFailsWithItsWords();
    void aComposerTooLargeForTheRelayHoldsNothingBack();
    void aRelayEndingABigUploadEarlyHoldsNothingBack_data();
    void aRelayEndingABigUploadEarlyHoldsNothingBack();

private:
    Run phone(const QStringList &arguments) { return m_double.phone(arguments); }
    void shiftRelayClock(int seconds);
    QJsonObject testControl(const QByteArray &method, const QString &path, const QJsonObject &body);
    // Room requests the double saw since it was last asked: nonce → times seen, and
    // "METHOD path" → times seen.
    QJsonObject nonces() { return testControl("GET", QStringLiteral("/_test/nonces"), {}); }
    void ensurePaired()
    {
        if (!m_service->currentPairing())
            await(m_service->ensurePairing(m_identity));
    }

    lumora::test::TestHome m_dir;
    lumora::test::RelayDouble m_double;
    QString m_base;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<NetworkRelayTransport> m_transport;
    // The test's own requests to the double go on connections of their own: the client's may
    // be ended under them on purpose.
    std::unique_ptr<QNetworkAccessManager> m_controlNetwork;
    std::unique_ptr<NetworkRelayTransport> m_control;
    std::unique_ptr<UserDefaults> m_defaults;
    LibsecretSecretStore m_keyring;
    std::unique_ptr<LumoraRelaySyncService> m_service;
    LumoraRelayHostIdentity m_identity{QUuid::createUuid(), QStringLiteral("DEVICE-E2E"),
                                       QStringLiteral("Test desk & co"), QStringLiteral("0.1.0")};
};

void RelayEndToEndTest::initTestCase()
{
    m_dir.enter();
    QVERIFY(m_double.start(m_dir.path()));
    m_base = m_double.base();

    // The transport as the application makes it: it trusts the double's certificate because
    // SSL_CERT_FILE names it, as it would a private authority's, beside the system's roots.
    qputenv("SSL_CERT_FILE", QFile::encodeName(m_double.certificatePath()));
    m_network = std::make_unique<QNetworkAccessManager>();
    m_transport = std::make_unique<NetworkRelayTransport>(*m_network);
    m_controlNetwork = std::make_unique<QNetworkAccessManager>();
    m_control = std::make_unique<NetworkRelayTransport>(*m_controlNetwork);
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.json")));
    m_service = std::make_unique<LumoraRelaySyncService>(QUrl(m_base), PairingDomain{*m_defaults, m_keyring},
                                                         *m_transport, m_identity.deviceID);
}

void RelayEndToEndTest::cleanupTestCase()
{
    if (m_service)
        m_service->unpair(); // leaves the session's keyring as it found it
}

void RelayEndToEndTest::shiftRelayClock(int seconds)
{
    RelayRequest request;
    request.method = "POST";
    request.url = QUrl(m_base + QStringLiteral("/_test/clock"));
    request.body = QJsonDocument(QJsonObject{{"offset", seconds}}).toJson();
    QCOMPARE(await(m_control->send(request)).status, 200);
}

void RelayEndToEndTest::bothSidesAgreeOnTheFixedVectors()
{
    const Run checked = phone({QStringLiteral("vectors"), sourceFile(QStringLiteral("vectors.json"))});
    QVERIFY2(checked.exitCode == 0, qPrintable(checked.err));
    // The client's side of the same file is checked in tst_relayclient.
}

void RelayEndToEndTest::pairRecordAndAttachmentThroughTheDouble()
{
    // The Mac creates the room; the pairing is stored with its secret in the keyring.
    const QUrl link = await(m_service->pairingURL(m_identity));
    const LumoraRelayPairing pairing = *m_service->currentPairing();
    QCOMPARE(pairing.relayBaseURL, QUrl(m_base));
    const Run keyring =
        run(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("room"), pairing.roomID});
    QCOMPARE(keyring.out, pairing.roomSecret);
    QVERIFY(!QFile(m_defaults->filePath()).exists() || [&] {
        QFile f(m_defaults->filePath());
        return f.open(QIODevice::ReadOnly) && !f.readAll().contains(pairing.roomSecret.toUtf8());
    }());

    // The link is shown as a QR code that reads back to the exact link.
    RelayPairingWindowController window;
    window.show(link);
    QTRY_VERIFY(window.window()->isVisible());
    const QString linkText = link.toString(QUrl::FullyEncoded);
    QCOMPARE(decodedQrCode(window.window()->grab().toImage(), m_dir.filePath(QStringLiteral("window.png"))), linkText);

    // The phone pairs from that text, uploads an attachment and writes a command naming it.
    const Run paired = phone({QStringLiteral("pair"), linkText});
    QVERIFY2(paired.exitCode == 0, qPrintable(paired.err));
    const QString photo = m_dir.filePath(QStringLiteral("photo.png"));
    {
        QFile file(photo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(5000, '\x7f'));
    }
    const Run uploaded = phone({QStringLiteral("upload"), photo});
    QVERIFY2(uploaded.exitCode == 0, qPrintable(uploaded.err));
    const Run written =
        phone({QStringLiteral("write-quick-task-command"), QStringLiteral("Résumé the logs & push"), uploaded.out});
    QVERIFY2(written.exitCode == 0, qPrintable(written.err));

    // The Mac reads both.
    const QList<LumoraQuickTaskCommand> commands =
        await(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100));
    QCOMPARE(commands.size(), 1);
    QCOMPARE(uuidText(commands.first().id), written.out);
    QCOMPARE(commands.first().prompt, QStringLiteral("Résumé the logs & push"));
    QCOMPARE(commands.first().attachments.size(), 1);
    QCOMPARE(commands.first().attachments.first().assetRecordName, std::optional(uploaded.out));
    const QString downloaded = await(m_service->fetchAttachmentAsset(uploaded.out));
    QFile original(photo), received(downloaded);
    QVERIFY(original.open(QIODevice::ReadOnly) && received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), original.readAll());
    LumoraRelaySyncService::discardDownloadedAttachment(downloaded);
    QVERIFY(!QFile::exists(downloaded));

    // And the phone reads what the Mac writes.
    LumoraHost host;
    host.id = m_identity.hostID;
    host.deviceID = m_identity.deviceID;
    host.deviceName = m_identity.deviceName;
    host.appVersion = m_identity.appVersion;
    host.lastSeenAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    host.expiresAt = host.lastSeenAt.addSecs(30);
    await(m_service->saveHost(host));
    const Run hosts = phone({QStringLiteral("read"), QStringLiteral("hosts")});
    QVERIFY2(hosts.exitCode == 0, qPrintable(hosts.err));
    const QJsonArray read = QJsonDocument::fromJson(hosts.out.toUtf8()).array();
    QCOMPARE(read.size(), 1);
    QCOMPARE(LumoraHost::fromJson(read.first().toObject()), host);
}

void RelayEndToEndTest::theDoubleRefusesBadRequestsAndTheClientSaysWhy()
{
    ensurePaired();
    const LumoraRelayPairing pairing = *m_service->currentPairing();
    const QUuid host = m_identity.hostID;

    // A replayed request: the same nonce twice.
    const RelayRequest request = m_service->signedRequest("GET", QStringLiteral("/records/hosts"), {});
    QCOMPARE(await(m_transport->send(request)).status, 200);
    const RelayReply replay = await(m_transport->send(request));
    QCOMPARE(replay.status, 401);
    QCOMPARE(replay.body, QByteArray("Replayed nonce."));

    // An altered signature.
    RelayRequest forged = m_service->signedRequest("GET", QStringLiteral("/records/hosts"), {});
    for (auto &header : forged.headers) {
        if (header.first == "X-Lumora-Signature")
            header.second[0] = header.second[0] == 'A' ? 'B' : 'A';
    }
    QCOMPARE(await(m_transport->send(forged)).body, QByteArray("Signature does not match."));

    // Through the client: a timestamp outside the double's window...
    shiftRelayClock(3600);
    QCOMPARE(failureOf(m_service->fetchPendingExternalEditorCommands(host, 100)),
             std::optional(QStringLiteral("Stale timestamp.")));
    shiftRelayClock(0);
    // ...and a keyring secret that is not the room's, as a client started now reads it: every
    // signature is refused. The running client keeps the secret it read for the pairing's life.
    m_keyring.store(pairing.roomID, QStringLiteral("test"), QString(43, QLatin1Char('A')));
    LumoraRelaySyncService restarted(QUrl(m_base), PairingDomain{*m_defaults, m_keyring}, *m_transport,
                                     m_identity.deviceID);
    QCOMPARE(failureOf(restarted.fetchPendingExternalEditorCommands(host, 100)),
             std::optional(QStringLiteral("Signature does not match.")));
    QCOMPARE(failureOf(m_service->fetchPendingExternalEditorCommands(host, 100)), std::nullopt);
    m_keyring.store(pairing.roomID, QStringLiteral("test"), pairing.roomSecret);
}

void RelayEndToEndTest::aReplyLostOnTheWayIsOneRequestAndOneFailureTold()
{
    ensurePaired();
    const QString closed = QStringLiteral("The relay closed the connection before it answered; the request was not "
                                          "sent again, as the relay may have taken it.");
    testControl("GET", QStringLiteral("/_test/nonces"), {}); // counts from here

    // A read and a write whose connections close before the reply: each fails at once, and
    // nothing sends them again by itself (the same nonce would be refused as replayed).
    testControl("POST", QStringLiteral("/_test/drop"), QJsonObject{{"count", 2}});
    QCOMPARE(failureOf(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100)).value_or(QString()), closed);
    LumoraHost record;
    record.id = m_identity.hostID;
    record.lastSeenAt = record.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    QCOMPARE(failureOf(m_service->saveHost(record)).value_or(QString()), closed);

    // Through the sync: five passes in a row lose their first reply; the failure is told once,
    // and the passes after it go through on new connections.
    testControl("POST", QStringLiteral("/_test/drop"), QJsonObject{{"count", 5}});
    QTemporaryDir handled;
    LumoraSyncCoordinator coordinator(*m_service, *m_defaults, handled.path());
    QSignalSpy told(&coordinator, &LumoraSyncCoordinator::syncFailed);
    int passes = 0;
    QString lastTold;
    connect(&coordinator, &LumoraSyncCoordinator::syncFailed, this,
            [&](const QString &, const QString &m) { lastTold = m; });
    connect(&coordinator, &LumoraSyncCoordinator::passFinished, this, [&] { ++passes; });
    coordinator.start();
    QTRY_VERIFY_WITH_TIMEOUT(passes >= 7, 120000);
    coordinator.stop();
    QCOMPARE(told.size(), 1);
    QCOMPARE(lastTold, closed);

    // The relay saw every nonce once.
    const QJsonObject nonces = testControl("GET", QStringLiteral("/_test/nonces"), {}).value("nonces").toObject();
    QVERIFY(nonces.size() >= 7);
    QCOMPARE(seenMoreThanOnce(nonces), QString());
}

void RelayEndToEndTest::aRequestMovedToANewConnectionIsSentOnce()
{
    ensurePaired();
    const QString notSentAgain = QStringLiteral("The relay closed the connection before it answered; the request "
                                                "was not sent again, as the relay may have taken it.");
    LumoraHost record;
    record.id = m_identity.hostID;
    record.lastSeenAt = record.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);

    // Ten writes at once while the relay ends the connections it keeps alive: Qt moves to new
    // connections what it queued for those; a write whose bytes went out before it met the end
    // is not sent again. None is seen twice, and the rest arrive.
    for (int round = 0; round < 3; ++round) {
        nonces(); // counts from here
        testControl("POST", QStringLiteral("/_test/close"), QJsonObject{{"count", 3}});
        QList<QFuture<LumoraHost>> writes;
        for (int i = 0; i < 10; ++i)
            writes.append(m_service->saveHost(record));
        int arrived = 0;
        for (const QFuture<LumoraHost> &write : writes) {
            const QString failure = failureOf(write).value_or(QString());
            QVERIFY2(failure.isEmpty() || failure == notSentAgain, qPrintable(failure));
            arrived += failure.isEmpty() ? 1 : 0;
        }
        const QJsonObject seen = nonces().value("nonces").toObject();
        QCOMPARE(seen.size(), arrived);
        QCOMPARE(seenMoreThanOnce(seen), QString());
        QVERIFY2(arrived > 3, qPrintable(QStringLiteral("%1 of 10 arrived").arg(arrived)));
    }

    // One whose bytes the relay read before its connection closed is not sent again either.
    nonces();
    testControl("POST", QStringLiteral("/_test/drop"), QJsonObject{{"count", 1}});
    QCOMPARE(failureOf(m_service->saveHost(record)).value_or(QString()), notSentAgain);
    QJsonObject dropped = nonces().value("nonces").toObject();
    if (dropped.isEmpty()) {
        // It met the end of a connection the relay had just ended, before the relay saw it:
        // the next one is the one dropped.
        QCOMPARE(failureOf(m_service->saveHost(record)).value_or(QString()), notSentAgain);
        dropped = nonces().value("nonces").toObject();
    }
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.begin().value().toInt(), 1);
    // The connections the relay ended may still stand in the client's pool: the tests after
    // this one start on new ones.
    m_network->clearConnectionCache();
}

void RelayEndToEndTest::aReplyPastTheLimitIsRefusedUnread_data()
{
    QTest::addColumn<bool>("declared");
    QTest::newRow("length declared") << true;
    QTest::newRow("length not declared") << false;
}

void RelayEndToEndTest::aReplyPastTheLimitIsRefusedUnread()
{
    QFETCH(bool, declared);
    ensurePaired();
    testControl("POST", QStringLiteral("/_test/reply"),
                QJsonObject{{"bytes", double(3 * NetworkRelayTransport::maximumReplyBytes)}, {"declared", declared}});
    QCOMPARE(failureOf(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100)),
             std::optional(QStringLiteral("The relay's reply is larger than 64 MiB; Lumora did not read it.")));
    // The next request is answered as ever.
    QCOMPARE(
        failureAfterAStaleConnection([&] { return m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100); }),
        std::nullopt);
}

void RelayEndToEndTest::aRecordTooLargeForTheRelayFailsWithItsWords()
{
    ensurePaired();
    const QString refusal = QStringLiteral("Records are limited to 64 KiB.");
    testControl("POST", QStringLiteral("/_test/limit"), QJsonObject{{"bytes", 65536}, {"text", refusal}});
    LumoraPanelSession panel;
    panel.id = QUuid::createUuid();
    panel.hostID = m_identity.hostID;
    panel.text = QString(200000, QLatin1Char('x'));
    panel.createdAt = panel.updatedAt = panel.expiresAt =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    try {
        await(m_service->savePanelSession(panel));
        QFAIL("the relay took a record over its limit");
    } catch (const LumoraRelaySyncError &error) {
        QCOMPARE(error.message(), refusal);
        QCOMPARE(error.httpStatus(), 413);
    }
    testControl("POST", QStringLiteral("/_test/limit"), QJsonObject{});
    panel.text = QStringLiteral("small");
    QCOMPARE(failureAfterAStaleConnection([&] { return m_service->savePanelSession(panel); }), std::nullopt);
}

void RelayEndToEndTest::aComposerTooLargeForTheRelayHoldsNothingBack()
{
    // The phone reads the room of this pairing (made now if none is stored).
    const Run paired =
        phone({QStringLiteral("pair"), await(m_service->pairingURL(m_identity)).toString(QUrl::FullyEncoded)});
    QVERIFY2(paired.exitCode == 0, qPrintable(paired.err));
    const QString limit = QStringLiteral("Records are limited to 64 KiB.");
    testControl("POST", QStringLiteral("/_test/limit"), QJsonObject{{"bytes", 65536}, {"text", limit}});
    testControl("GET", QStringLiteral("/_test/nonces"), {}); // counts from here

    // The huge composer comes first in each pass; a finished quick task comes after both.
    ComposerPanelController huge(std::nullopt, QString(100000, QLatin1Char('x')), {}, std::nullopt);
    ComposerPanelController small(std::nullopt, QStringLiteral("small words"), {}, std::nullopt);
    const QString hugeID = uuidText(huge.syncIdentifier());
    QuickTaskSession task;
    task.id = QUuid::createUuid();
    task.prompt = QStringLiteral("Finished meanwhile");
    task.startedAt = QDateTime::currentDateTimeUtc();
    task.finishedAt = task.startedAt;
    task.status = QuickTaskSession::Status::Succeeded;
    task.finalResponse = QStringLiteral("Done.");
    QTemporaryDir handled;
    LumoraSyncCoordinator coordinator(*m_service, *m_defaults, handled.path());
    coordinator.panelControllersProvider = [&] { return QList<ComposerPanelController *>{&huge, &small}; };
    coordinator.quickTaskSessionsProvider = [&] { return QList<QuickTaskSession>{task}; };
    QStringList told;
    int passes = 0;
    connect(&coordinator, &LumoraSyncCoordinator::syncFailed, this,
            [&](const QString &, const QString &message) { told.append(message); });
    connect(&coordinator, &LumoraSyncCoordinator::passFinished, this, [&] { ++passes; });
    coordinator.start();
    QTRY_VERIFY_WITH_TIMEOUT(passes >= 4, 120000);

    const auto phoneHas = [this](const QString &collection, const QString &id, const QString &key) {
        for (const QJsonValue &record : m_double.phoneRecords(collection))
            if (record.toObject().value(QStringLiteral("id")).toString() == id)
                return record.toObject().value(key).toString();
        return QString();
    };
    QCOMPARE(told, QStringList{limit});
    QCOMPARE(phoneHas(QStringLiteral("panels"), uuidText(small.syncIdentifier()), QStringLiteral("text")),
             QStringLiteral("small words"));
    QCOMPARE(phoneHas(QStringLiteral("quickTaskSnapshots"), uuidText(task.id), QStringLiteral("status")),
             QStringLiteral("succeeded"));
    QVERIFY(phoneHas(QStringLiteral("panels"), hugeID, QStringLiteral("id")).isEmpty());
    // Sent once in all those passes.
    const QJsonObject requests = testControl("GET", QStringLiteral("/_test/nonces"), {}).value("requests").toObject();
    int hugeWrites = 0;
    for (auto it = requests.begin(); it != requests.end(); ++it)
        if (it.key().startsWith(QStringLiteral("PUT ")) && it.key().endsWith(QStringLiteral("/panels/") + hugeID))
            hugeWrites += it.value().toInt();
    QCOMPARE(hugeWrites, 1);

    // Cut down, it is sent again and reaches the phone.
    huge.setText(QStringLiteral("cut down"));
    QTRY_COMPARE_WITH_TIMEOUT(phoneHas(QStringLiteral("panels"), hugeID, QStringLiteral("text")),
                              QStringLiteral("cut down"), 120000);
    await(coordinator.stop());
    testControl("POST", QStringLiteral("/_test/limit"), QJsonObject{});
    QCOMPARE(told, QStringList{limit});
}

void RelayEndToEndTest::aRelayEndingABigUploadEarlyHoldsNothingBack_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QJsonObject>("setting");
    QTest::addColumn<QString>("relayWords"); // what it answered, if anything
    const QString limit = QStringLiteral("Records are limited to 64 KiB.");
    QTest::newRow("413 from the declared size, body unread")
        << QStringLiteral("/_test/limit") << QJsonObject{{"bytes", 65536}, {"text", limit}, {"unread", true}} << limit;
    QTest::newRow("connection closed mid-upload")
        << QStringLiteral("/_test/cut") << QJsonObject{{"bytes", 65536}} << QString();
}

void RelayEndToEndTest::aRelayEndingABigUploadEarlyHoldsNothingBack()
{
    QFETCH(QString, control);
    QFETCH(QJsonObject, setting);
    QFETCH(QString, relayWords);
    QTemporaryDir handled;
    LumoraSyncCoordinator coordinator(*m_service, *m_defaults, handled.path());
    // The phone writes its commands for this coordinator's host.
    LumoraRelayHostIdentity identity = m_identity;
    identity.hostID = coordinator.hostID();
    const Run paired =
        phone({QStringLiteral("pair"), await(m_service->pairingURL(identity)).toString(QUrl::FullyEncoded)});
    QVERIFY2(paired.exitCode == 0, qPrintable(paired.err));
    testControl("POST", control, setting);
    const auto restore = qScopeGuard([&] { testControl("POST", control, QJsonObject{}); });
    nonces(); // counts from here

    // A composer of some megabytes, far more than the connection holds on its way: the relay
    // ends its upload while it is being sent.
    ComposerPanelController big(std::nullopt, QString(4 * 1024 * 1024, QLatin1Char('x')), {}, std::nullopt);
    ComposerPanelController small(std::nullopt, QStringLiteral("small words"), {}, std::nullopt);
    const QString bigPath = QStringLiteral("/panels/") + uuidText(big.syncIdentifier());
    coordinator.panelControllersProvider = [&] { return QList<ComposerPanelController *>{&small, &big}; };
    int passes = 0;
    std::optional<int> ranAtPass;
    coordinator.quickTaskCommandRunner = [&](const LumoraQuickTaskCommand &command, const QList<ScratchAttachment> &) {
        ranAtPass = passes;
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        session.prompt = command.prompt;
        session.startedAt = QDateTime::currentDateTimeUtc();
        return lumora::async::ready(session);
    };
    QStringList told;
    connect(&coordinator, &LumoraSyncCoordinator::syncFailed, this,
            [&](const QString &, const QString &message) { told.append(message); });
    connect(&coordinator, &LumoraSyncCoordinator::passFinished, this, [&] { ++passes; });
    coordinator.start();
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 120000);

    // A quick task from the phone, while the big composer stays open, runs within two passes.
    const int writtenAtPass = passes;
    const Run written = phone({QStringLiteral("write-quick-task-command"), QStringLiteral("Go on")});
    QVERIFY2(written.exitCode == 0, qPrintable(written.err));
    QTRY_VERIFY_WITH_TIMEOUT(ranAtPass || passes > writtenAtPass + 2, 120000);
    QVERIFY2(ranAtPass && *ranAtPass <= writtenAtPass + 2,
             qPrintable(QStringLiteral("written after pass %1, run after %2; told: %3")
                            .arg(writtenAtPass)
                            .arg(ranAtPass.value_or(-1))
                            .arg(told.join(QStringLiteral(" | ")))));
    QTRY_VERIFY_WITH_TIMEOUT(passes >= writtenAtPass + 4, 120000);
    await(coordinator.stop());

    // The big composer went out once; the small one reached the phone; one failure was told,
    // in the relay's words when its answer was read, else with the record's size.
    int bigWrites = 0;
    const QJsonObject requests = nonces().value("requests").toObject();
    for (auto it = requests.begin(); it != requests.end(); ++it)
        if (it.key().startsWith(QStringLiteral("PUT ")) && it.key().endsWith(bigPath))
            bigWrites += it.value().toInt();
    QCOMPARE(bigWrites, 1);
    const QString smallID = uuidText(small.syncIdentifier());
    QString smallOnPhone;
    for (const QJsonValue &record : m_double.phoneRecords(QStringLiteral("panels")))
        if (record.toObject().value(QStringLiteral("id")).toString() == smallID)
            smallOnPhone = record.toObject().value(QStringLiteral("text")).toString();
    QCOMPARE(smallOnPhone, QStringLiteral("small words"));
    QCOMPARE(told.size(), 1);
    static const QRegularExpression refused(
        QStringLiteral("^Lumora Relay refused a record of [0-9]{7,} bytes: it closed the connection while the record "
                       "was being sent\\.$"));
    QVERIFY2(told.first() == relayWords || refused.match(told.first()).hasMatch(), qPrintable(told.first()));
}

QJsonObject RelayEndToEndTest::testControl(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    RelayRequest request;
    request.method = method;
    request.url = QUrl(m_base + path);
    if (method == "POST")
        request.body = QJsonDocument(body).toJson();
    const RelayReply reply = await(m_control->send(request));
    return QJsonDocument::fromJson(reply.body).object();
}

QTEST_MAIN(RelayEndToEndTest)
#include "tst_relayendtoend.moc"
