// SPDX-License-Identifier: MIT
// The relay client against the relay double over real HTTPS, with room secrets in the real
// keyring of the test session, and a phone simulator that shares no code with the client (one
// process for the test, asked line by line).
#include "RelayDouble.h"
#include "TerminalShell.h"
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

// Sends through another transport and notes, for each request in the order they come, the
// nonce of every time it goes out (the request signed anew too).
class NonceRecorder final : public RelayTransport {
public:
    explicit NonceRecorder(RelayTransport &inner) : m_inner(inner) {}

    QFuture<RelayReply> send(const RelayRequest &request) override
    {
        auto nonces = std::make_shared<QStringList>(QStringList{QString::fromLatin1(request.header("X-Lumora-Nonce"))});
        m_sent.append(nonces);
        RelayRequest noted = request;
        if (request.signAgain)
            noted.signAgain = [again = request.signAgain, nonces] {
                const RelayRequest anew = again();
                nonces->append(QString::fromLatin1(anew.header("X-Lumora-Nonce")));
                return anew;
            };
        return m_inner.send(noted);
    }

    // The nonces of each request sent since the last call.
    QList<QStringList> takeSent()
    {
        QList<QStringList> sent;
        for (const auto &nonces : std::as_const(m_sent))
            sent.append(*nonces);
        m_sent.clear();
        return sent;
    }

private:
    RelayTransport &m_inner;
    QList<std::shared_ptr<QStringList>> m_sent;
};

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
    void aRequestGoesOnceMoreOnlyAfterAUsedConnectionEndedUnanswered_data();
    void aRequestGoesOnceMoreOnlyAfterAUsedConnectionEndedUnanswered();
    void aPhoneSubmitMeetingAnEndedConnectionIsDoneOnce_data();
    void aPhoneSubmitMeetingAnEndedConnectionIsDoneOnce();
    void aReplyPastTheLimitIsRefusedUnread_data();
    void aReplyPastTheLimitIsRefusedUnread();
    void aRecordTooLargeForTheRelayFailsWithItsWords();
    void aComposerTooLargeForTheRelayHoldsNothingBack();
    void aRelayEndingABigUploadEarlyHoldsNothingBack_data();
    void aRelayEndingABigUploadEarlyHoldsNothingBack();

private:
    Run phone(const QStringList &arguments) { return m_double.phone(arguments); }
    // Pairs the phone through this computer's link, so that it writes its commands for the
    // coordinator's host.
    Run pairPhoneWith(const LumoraSyncCoordinator &coordinator)
    {
        LumoraRelayHostIdentity identity = m_identity;
        identity.hostID = coordinator.hostID();
        return phone({QStringLiteral("pair"), await(m_service->pairingURL(identity)).toString(QUrl::FullyEncoded)});
    }
    void shiftRelayClock(int seconds);
    QJsonObject testControl(const QByteArray &method, const QString &path, const QJsonObject &body);
    // Room requests the double saw since it was last asked: nonce → times seen, and
    // "METHOD path" → times seen.
    QJsonObject nonces() { return testControl("GET", QStringLiteral("/_test/nonces"), {}); }
    // How many times the relay saw a PUT of this room path since it was last asked.
    static int writesSeen(const QJsonObject &nonces, const QString &roomPath);
    // The record of a collection with that id as the phone opens it; empty when there is none.
    QJsonObject phoneRecord(const QString &collection, const QString &id) const;
    // Settles once every room connection the relay keeps open is one it has ended (and it
    // holds at least one so).
    QFuture<void> untilEveryConnectionIsEnded();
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

    // A read and a write on new connections, which close before the reply: each fails at once,
    // and nothing sends them again (the relay may have taken them; the same nonce would be
    // refused as replayed).
    m_network->clearConnectionCache();
    testControl("POST", QStringLiteral("/_test/drop"), QJsonObject{{"count", 2}});
    QCOMPARE(failureOf(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100)).value_or(QString()), closed);
    LumoraHost record;
    record.id = m_identity.hostID;
    record.lastSeenAt = record.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    QCOMPARE(failureOf(m_service->saveHost(record)).value_or(QString()), closed);

    // Through the sync: five passes in a row lose their first reply (each pass starts on a new
    // connection, as the one before ended with its loss); the failure is told once, and the
    // passes after it go through.
    m_network->clearConnectionCache();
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
    await(coordinator.stop());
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
    NonceRecorder recorder(*m_transport);
    LumoraRelaySyncService client(QUrl(m_base), PairingDomain{*m_defaults, m_keyring}, recorder, m_identity.deviceID);
    LumoraHost record;
    record.id = m_identity.hostID;
    record.lastSeenAt = record.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);

    // Ten writes at once while the relay ends the connections it keeps alive, and reads the
    // first of them and closes its connection without an answer. Qt moves to new connections
    // what it queued for an ended one; a write that met one's end before any answer goes once
    // more, signed anew, on a new connection. Counted by each time a write went out: none was
    // seen twice, an answered write's last sending was seen once, and the one read and left
    // unanswered was told "may have taken it" or, had it met a used connection, sent once more
    // and answered.
    for (int round = 0; round < 3; ++round) {
        nonces(); // counts from here
        testControl("POST", QStringLiteral("/_test/close"), QJsonObject{{"count", 3}});
        testControl("POST", QStringLiteral("/_test/drop"), QJsonObject{{"count", 1}});
        QList<QFuture<LumoraHost>> writes;
        for (int i = 0; i < 10; ++i)
            writes.append(client.saveHost(record));
        QStringList told;
        for (const QFuture<LumoraHost> &write : writes)
            told.append(failureOf(write).value_or(QString()));
        const QList<QStringList> sent = recorder.takeSent();
        const QJsonObject relay = nonces();
        const QJsonObject seen = relay.value("nonces").toObject();
        const QJsonArray dropped = relay.value("dropped").toArray();
        QCOMPARE(seenMoreThanOnce(seen), QString());
        QCOMPARE(sent.size(), writes.size());
        QCOMPARE(dropped.size(), 1);
        bool droppedOneAccountedFor = false;
        QStringList allSent;
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const QStringList &sendings = sent.at(i);
            allSent += sendings;
            QVERIFY2(sendings.size() <= 2, qPrintable(sendings.join(QLatin1Char(' '))));
            if (told.at(i).isEmpty())
                QCOMPARE(seen.value(sendings.last()).toInt(), 1);
            else
                QCOMPARE(told.at(i), notSentAgain);
            if (sendings.contains(dropped.first().toString()))
                droppedOneAccountedFor = told.at(i).isEmpty()
                    ? sendings.size() == 2 && sendings.first() == dropped.first().toString()
                    : sendings.last() == dropped.first().toString();
        }
        QVERIFY2(droppedOneAccountedFor, qPrintable(told.join(QLatin1Char('\n'))));
        for (auto it = seen.begin(); it != seen.end(); ++it)
            QVERIFY2(allSent.contains(it.key()), qPrintable(it.key()));
    }
}

void RelayEndToEndTest::aRequestGoesOnceMoreOnlyAfterAUsedConnectionEndedUnanswered_data()
{
    QTest::addColumn<bool>("usedConnection");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QJsonObject>("setting");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("sendings"); // what the relay saw of the write
    const QJsonObject drop{{"count", 1}};
    const QJsonObject partOfTheReply{{"bytes", 1000}, {"declared", true}, {"sent", 10}};
    QTest::newRow("read, no answer, used connection: signed anew")
        << true << QStringLiteral("/_test/drop") << drop << true << 2;
    QTest::newRow("read, no answer, new connection") << false << QStringLiteral("/_test/drop") << drop << false << 1;
    QTest::newRow("part of the answer, used connection")
        << true << QStringLiteral("/_test/reply") << partOfTheReply << false << 1;
    QTest::newRow("part of the answer, new connection")
        << false << QStringLiteral("/_test/reply") << partOfTheReply << false << 1;
}

void RelayEndToEndTest::aRequestGoesOnceMoreOnlyAfterAUsedConnectionEndedUnanswered()
{
    QFETCH(bool, usedConnection);
    QFETCH(QString, control);
    QFETCH(QJsonObject, setting);
    QFETCH(bool, answered);
    QFETCH(int, sendings);
    ensurePaired();
    m_network->clearConnectionCache(); // the write goes on a new connection...
    if (usedConnection)                // ...or on the one that carried the read before it
        QCOMPARE(failureOf(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100)), std::nullopt);
    nonces(); // counts from here
    testControl("POST", control, setting);
    LumoraHost record;
    record.id = m_identity.hostID;
    record.lastSeenAt = record.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    const std::optional<QString> failure = failureOf(m_service->saveHost(record));
    QVERIFY2(failure.has_value() != answered, qPrintable(failure.value_or(QStringLiteral("answered"))));
    const QJsonObject seen = nonces();
    QCOMPARE(writesSeen(seen, QStringLiteral("/records/hosts/") + uuidText(record.id)), sendings);
    QCOMPARE(seenMoreThanOnce(seen.value("nonces").toObject()), QString());
}

void RelayEndToEndTest::aPhoneSubmitMeetingAnEndedConnectionIsDoneOnce_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QJsonObject>("setting");
    QTest::addColumn<QJsonObject>("lifted");
    QTest::addColumn<bool>("deliveryOutlastsTheIdleLimit");
    QTest::newRow("close_notify after 300 ms idle, connection held open")
        << QStringLiteral("/_test/idle") << QJsonObject{{"ms", 300}} << QJsonObject{} << true;
    QTest::newRow("close_notify after every answer, connection held open")
        << QStringLiteral("/_test/idle") << QJsonObject{{"ms", 0}} << QJsonObject{} << false;
    QTest::newRow("an idle end meets each request on a used connection")
        << QStringLiteral("/_test/race") << QJsonObject{{"count", 1000000}} << QJsonObject{{"count", 0}} << false;
}

void RelayEndToEndTest::aPhoneSubmitMeetingAnEndedConnectionIsDoneOnce()
{
    QFETCH(QString, control);
    QFETCH(QJsonObject, setting);
    QFETCH(QJsonObject, lifted);
    QFETCH(bool, deliveryOutlastsTheIdleLimit);
    QTemporaryDir handled;
    LumoraSyncCoordinator coordinator(*m_service, *m_defaults, handled.path());
    const Run paired = pairPhoneWith(coordinator);
    QVERIFY2(paired.exitCode == 0, qPrintable(paired.err));

    // A composer opened for a terminal window, whose delivery lasts until the relay has ended
    // the connection it keeps for this computer (in the row where that takes a while).
    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    ComposerPanelController composer(request, QStringLiteral("git status"), {}, std::nullopt);
    composer.setAllowsRemoteTerminalSubmit(true);
    lumora::test::TerminalShell shell;
    QList<ComposerPanelController *> open{&composer};
    shell.closed = [&](ComposerPanelController *) { open.clear(); };
    if (deliveryOutlastsTheIdleLimit)
        shell.delivery = [this] { return untilEveryConnectionIsEnded(); };
    composer.setComposerDelegate(&shell);
    coordinator.panelControllersProvider = [&] { return open; };
    QStringList told;
    int passes = 0;
    connect(&coordinator, &LumoraSyncCoordinator::syncFailed, this,
            [&](const QString &, const QString &message) { told.append(message); });
    connect(&coordinator, &LumoraSyncCoordinator::passFinished, this, [&] { ++passes; });
    testControl("POST", control, setting);
    const auto restore = qScopeGuard([&] { testControl("POST", control, lifted); });
    nonces(); // counts from here
    coordinator.start();

    // The phone sees the composer and submits its edit of it to the terminal. (No pass fails:
    // a failure told ends the waits.)
    const QString composerID = uuidText(composer.syncIdentifier());
    QJsonObject published;
    QTRY_VERIFY_WITH_TIMEOUT(
        !told.isEmpty() || !(published = phoneRecord(QStringLiteral("panels"), composerID)).isEmpty(), 120000);
    QCOMPARE(told, QStringList{});
    const Run written = phone({QStringLiteral("write-panel-edit"), composerID,
                               QString::number(published.value(QStringLiteral("revision")).toInteger()),
                               published.value(QStringLiteral("text")).toString(), QStringLiteral("git status --short"),
                               QStringLiteral("1"), QStringLiteral("submit")});
    QVERIFY2(written.exitCode == 0, qPrintable(written.err));
    QJsonObject command;
    QTRY_VERIFY_WITH_TIMEOUT(
        !told.isEmpty()
            || (!(command = phoneRecord(QStringLiteral("panelEditCommands"), written.out)).isEmpty()
                && command.value(QStringLiteral("state")).toString() != QStringLiteral("pending")),
        120000);
    // A few passes more, each meeting the ends.
    const int resolvedAt = passes;
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty() || passes >= resolvedAt + 3, 120000);
    await(coordinator.stop());

    QVERIFY2(command.value(QStringLiteral("state")).toString() == QStringLiteral("accepted"),
             qPrintable(QStringLiteral("%1 %2; told: %3")
                            .arg(command.value(QStringLiteral("state")).toString(),
                                 command.value(QStringLiteral("resolutionMessage")).toString(),
                                 told.join(QStringLiteral(" | ")))));
    QCOMPARE(told, QStringList{});
    QCOMPARE(shell.delivered, QStringList{QStringLiteral("git status --short")});
    QCOMPARE(phoneRecord(QStringLiteral("panels"), composerID).value(QStringLiteral("state")).toString(),
             QStringLiteral("submitted"));
    QCOMPARE(seenMoreThanOnce(nonces().value("nonces").toObject()), QString());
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
    QCOMPARE(failureOf(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100)), std::nullopt);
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
    QCOMPARE(failureOf(m_service->savePanelSession(panel)), std::nullopt);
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
        return phoneRecord(collection, id).value(key).toString();
    };
    QCOMPARE(told, QStringList{limit});
    QCOMPARE(phoneHas(QStringLiteral("panels"), uuidText(small.syncIdentifier()), QStringLiteral("text")),
             QStringLiteral("small words"));
    QCOMPARE(phoneHas(QStringLiteral("quickTaskSnapshots"), uuidText(task.id), QStringLiteral("status")),
             QStringLiteral("succeeded"));
    QVERIFY(phoneHas(QStringLiteral("panels"), hugeID, QStringLiteral("id")).isEmpty());
    // Sent once in all those passes.
    QCOMPARE(writesSeen(nonces(), QStringLiteral("/panels/") + hugeID), 1);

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
    const Run paired = pairPhoneWith(coordinator);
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
    QCOMPARE(writesSeen(nonces(), bigPath), 1);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), uuidText(small.syncIdentifier()))
                 .value(QStringLiteral("text"))
                 .toString(),
             QStringLiteral("small words"));
    QCOMPARE(told.size(), 1);
    static const QRegularExpression refused(
        QStringLiteral("^Lumora Relay refused a record of [0-9]{7,} bytes: it closed the connection while the record "
                       "was being sent\\.$"));
    QVERIFY2(told.first() == relayWords || refused.match(told.first()).hasMatch(), qPrintable(told.first()));
}

int RelayEndToEndTest::writesSeen(const QJsonObject &nonces, const QString &roomPath)
{
    int writes = 0;
    const QJsonObject requests = nonces.value("requests").toObject();
    for (auto it = requests.begin(); it != requests.end(); ++it)
        if (it.key().startsWith(QStringLiteral("PUT ")) && it.key().endsWith(roomPath))
            writes += it.value().toInt();
    return writes;
}

QJsonObject RelayEndToEndTest::phoneRecord(const QString &collection, const QString &id) const
{
    for (const QJsonValue &record : m_double.phoneRecords(collection))
        if (record.toObject().value(QStringLiteral("id")).toString() == id)
            return record.toObject();
    return {};
}

QFuture<void> RelayEndToEndTest::untilEveryConnectionIsEnded()
{
    RelayRequest request;
    request.method = "GET";
    request.url = QUrl(m_base + QStringLiteral("/_test/connections"));
    return async::andThen(m_control->send(request), this, [this](const RelayReply &reply) -> QFuture<void> {
        const QJsonObject connections = QJsonDocument::fromJson(reply.body).object();
        const int held = connections.value(QStringLiteral("held")).toInt();
        if (held > 0 && connections.value(QStringLiteral("open")).toInt() == held)
            return async::ready();
        return async::andThen(async::delay(std::chrono::milliseconds(20), this), this,
                              [this] { return untilEveryConnectionIsEnded(); });
    });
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
