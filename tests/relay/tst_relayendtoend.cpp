// SPDX-License-Identifier: MIT
// The relay client against the relay double over real HTTPS, with room secrets in the real
// keyring of the test session, and a phone simulator that shares no code with the client (one
// process for the test, asked line by line).
#include "RelayDouble.h"
#include "../sync/RelayTestSupport.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "sync/pairing/RelayPairingWindowController.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"
#include "../support/TestHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProcess>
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
    return run(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), path}).out;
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

private:
    Run phone(const QStringList &arguments) { return m_double.phone(arguments); }
    void shiftRelayClock(int seconds);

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
    m_service = std::make_unique<LumoraRelaySyncService>(QUrl(m_base), PairingDomain{*m_defaults, m_keyring}, *m_transport,
                                                         m_identity.deviceID);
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
    const Run keyring = run(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("room"), pairing.roomID});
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
    const Run written = phone({QStringLiteral("write-quick-task-command"), QStringLiteral("Résumé the logs & push"), uploaded.out});
    QVERIFY2(written.exitCode == 0, qPrintable(written.err));

    // The Mac reads both.
    const QList<LumoraQuickTaskCommand> commands = await(m_service->fetchPendingQuickTaskCommands(m_identity.hostID, 100));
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
    QCOMPARE(failureOf(m_service->fetchPendingExternalEditorCommands(host, 100)), std::optional(QStringLiteral("Stale timestamp.")));
    shiftRelayClock(0);
    // ...and a keyring secret that is not the room's: every signature is refused.
    m_keyring.store(pairing.roomID, QStringLiteral("test"), QString(43, QLatin1Char('A')));
    QCOMPARE(failureOf(m_service->fetchPendingExternalEditorCommands(host, 100)),
             std::optional(QStringLiteral("Signature does not match.")));
    m_keyring.store(pairing.roomID, QStringLiteral("test"), pairing.roomSecret);
    QCOMPARE(failureOf(m_service->fetchPendingExternalEditorCommands(host, 100)), std::nullopt);
}

QTEST_MAIN(RelayEndToEndTest)
#include "tst_relayendtoend.moc"
