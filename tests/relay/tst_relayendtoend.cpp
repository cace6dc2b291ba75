// SPDX-License-Identifier: MIT
// The relay client against the relay double over real HTTPS, with room secrets in the real
// keyring of the test session, and a phone simulator that shares no code with the client (one
// process for the test, asked line by line).
#include "RelayDouble.h"
#include "../sync/RelayTestSupport.h"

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
    void aRecordTooLargeForTheRelayFailsWithItsWords();
    void aComposerTooLargeForTheRelayHoldsNothingBack();

private:
    Run phone(const QStringList &arguments) { return m_double.phone(arguments); }
    void shiftRelayClock(int seconds);
    QJsonObject testControl(const QByteArray &method, const QString &path, const QJsonObject &body);

    lumora::test::TestHome m_dir;
    lumora::test::RelayDouble m_double;
    QString m_base;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<NetworkRelayTransport> m_transport;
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
    QCOMPARE(await(m_transport->send(request)).status, 200);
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
    if (!m_service->currentPairing())
        await(m_service->ensurePairing(m_identity));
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
    if (!m_service->currentPairing())
        await(m_service->ensurePairing(m_identity));
    const QString closed = QStringLiteral("The relay closed the connection before it answered.");
    testControl("GET", QStringLiteral("/_test/nonces"), {}); // counts from here

    // A read and a write whose connections close before the reply: each fails at once, and
    // nothing sends them again by itself (the same nonce would be refused as replayed).
    testControl("POST", QStringLiteral("/_test/drop"), QJsonObject{{"count", 2}});
    QCOMPARE(failureOf(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100)), std::optional(closed));
    LumoraHost record;
    record.id = m_identity.hostID;
    record.lastSeenAt = record.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    QCOMPARE(failureOf(m_service->saveHost(record)), std::optional(closed));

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
    for (auto it = nonces.begin(); it != nonces.end(); ++it)
        QVERIFY2(it.value().toInt() == 1,
                 qPrintable(it.key() + QStringLiteral(" seen %1 times").arg(it.value().toInt())));
}

void RelayEndToEndTest::aRecordTooLargeForTheRelayFailsWithItsWords()
{
    if (!m_service->currentPairing())
        await(m_service->ensurePairing(m_identity));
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
    QCOMPARE(await(m_service->savePanelSession(panel)), panel);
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

QJsonObject RelayEndToEndTest::testControl(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    RelayRequest request;
    request.method = method;
    request.url = QUrl(m_base + path);
    if (method == "POST")
        request.body = QJsonDocument(body).toJson();
    const RelayReply reply = await(m_transport->send(request));
    return QJsonDocument::fromJson(reply.body).object();
}

QTEST_MAIN(RelayEndToEndTest)
#include "tst_relayendtoend.moc"
