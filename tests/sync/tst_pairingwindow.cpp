// SPDX-License-Identifier: MIT
#include "RelayTestSupport.h"

#include "lumora/Async.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/RelayPairingSession.h"
#include "sync/pairing/QrCodeImage.h"
#include "sync/pairing/RelayPairingCommand.h"
#include "sync/pairing/RelayPairingWindowController.h"
#include "sync/relay/FakeRelayTransport.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

namespace {

// What a phone camera reads from an image: zbarimg's decoding of it.
QString decodedQrCode(const QImage &image)
{
    // zbarimg reads images from files, so the image is written into a throwaway folder that is
    // removed when dir leaves scope, after the process has already finished.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    // A failed save returns a marker text that no test input equals, so the comparison fails
    // instead of decoding a missing file.
    if (!image.save(path))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    // QR codes only: other symbologies find false barcodes in the window's text now and then.
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("-q"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                QStringLiteral("-Sqrcode.enable"), path});
    // -1 waits with no time limit, so the standard output read next is complete.
    zbar.waitForFinished(-1);
    return QString::fromUtf8(zbar.readAllStandardOutput()).chopped(1); // zbarimg ends with a line feed
}

} // namespace

// Each test gets fresh stores and a fresh service from init, but the fake transport is a member
// that lasts across tests, so init also resets its handler.
class PairingWindowTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void qrCodesReadBackExactly_data();
    void qrCodesReadBackExactly();
    void theWindowShowsTheLastLinkGiven();
    void pairingSessionEndsReadyFailedOrOutOfTime();
    void theMenuCommandReportsFailureWithoutAWindow();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<InMemorySecretStore> m_secrets;
    // Unlike the members rebuilt in init, this one lasts for the object's whole life, and each
    // test installs its own handler on it.
    FakeRelayTransport m_transport;
    std::unique_ptr<LumoraRelaySyncService> m_service;
};

void PairingWindowTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("defaults.json")));
    m_secrets = std::make_unique<InMemorySecretStore>();
    // Drops whatever handler a previous test installed, so replies never carry over from one test
    // to the next.
    m_transport.setHandler({});
    m_service = std::make_unique<LumoraRelaySyncService>(QUrl(QStringLiteral("https://relay.example.org")),
                                                         PairingDomain{*m_defaults, *m_secrets}, m_transport,
                                                         QStringLiteral("DEVICE"));
}

void PairingWindowTest::qrCodesReadBackExactly_data()
{
    QTest::addColumn<QString>("text");
    // The link row mixes a port, a base64url secret, an upper-case uuid and percent-escapes,
    // including the UTF-8 bytes of é, so any change of letter case or escaping by the encoder and
    // decoder shows up as a mismatch.
    QTest::newRow("pairing link") << QStringLiteral(
        "lumora://pair?relay=https://"
        "relay.example.org:8443&room=room-1&secret=AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3"
        "&host=6F9619FF-8B86-D011-B42D-00C04FC964FF&name=Studio%20%26%20Co%20%C3%A9");
    // 600 characters forces a large QR version while still fitting in a single code.
    QTest::newRow("long") << QString(600, QLatin1Char('x'));
}

void PairingWindowTest::qrCodesReadBackExactly()
{
    QFETCH(QString, text);
    const QImage image = QrCodeImage::fromText(text);
    QVERIFY(!image.isNull());
    QCOMPARE(image.width() % 12, 0); // whole modules
    QCOMPARE(decodedQrCode(image), text);
    // The largest QR version holds under 3000 bytes in byte mode, so fromText must return a null
    // image here rather than a partial code.
    QVERIFY(QrCodeImage::fromText(QString(8000, QLatin1Char('x'))).isNull()); // beyond any QR version
}

void PairingWindowTest::theWindowShowsTheLastLinkGiven()
{
    RelayPairingWindowController controller;
    // The first link carries a name with é and differs from the second in every item, so the later
    // checks can only pass on what the second link produced.
    const QUrl first(QStringLiteral("lumora://pair?relay=https://a.example.org&room=one&secret=s1&name=%C3%A9"));
    const QUrl second(QStringLiteral("lumora://pair?relay=https://b.example.org&room=two&secret=s2"));
    controller.show(first);
    QTRY_VERIFY(controller.window()->isVisible());
    // Moving and then closing sets up the checks below: the next show must reopen this same window
    // and centre it again.
    controller.window()->move(5, 5);
    controller.window()->close();
    QVERIFY(!controller.window()->isVisible());

    controller.show(second);
    QTRY_VERIFY(controller.window()->isVisible());
    QCOMPARE(controller.window()->windowTitle(), QStringLiteral("Pair iPhone"));
    QCOMPARE(controller.window()->size(), QSize(430, 570));
    QCOMPARE(controller.window()->minimumSize(), controller.window()->maximumSize());
    QVERIFY(!(controller.window()->windowFlags() & Qt::WindowMinimizeButtonHint));
    // Had the window kept its moved position, its 430 by 570 frame would be centred at (220, 290);
    // any other centre shows it was placed anew.
    QVERIFY(controller.window()->geometry().center() != QPoint(5 + 215, 5 + 285)); // centred again

    // FullyEncoded is the form that both the QR code and the text field must carry, and the pixmap
    // is decoded the way a phone camera would read it.
    const QString secondText = second.toString(QUrl::FullyEncoded);
    QCOMPARE(decodedQrCode(controller.imageView()->pixmap().toImage()), secondText);
    // The field's text may hold U+200B zero-width spaces; once they are removed, it must equal the
    // encoded link exactly.
    QCOMPARE(controller.urlField()->text().remove(QChar(0x200B)), secondText);
    for (const QLabel *label : controller.window()->findChildren<QLabel *>())
        QVERIFY2(!label->text().contains(QLatin1String("short-lived")), qPrintable(label->text()));

    // A real mouse click on the copy button must put the same encoded text on the system
    // clipboard.
    QTest::mouseClick(controller.copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), secondText);
}

void PairingWindowTest::pairingSessionEndsReadyFailedOrOutOfTime()
{
    LumoraRelayHostIdentity identity{QUuid::createUuid(), QStringLiteral("DEVICE"), QStringLiteral("desk"),
                                     QStringLiteral("1.0")};
    // A relay that does not answer: the time limit ends the request.
    struct Never : RelayTransport {
        // Returns the future of a promise that stays open until the test resolves it, so only the
        // session's own time limit can end the request.
        QFuture<RelayReply> send(const RelayRequest &) override { return promise.future(); }
        async::Promise<RelayReply> promise;
    } never;
    LumoraRelaySyncService stuck(QUrl(QStringLiteral("https://relay.example.org")), {*m_defaults, *m_secrets}, never,
                                 QStringLiteral("DEVICE"));
    RelayPairingSession timed(
        stuck, [&] { return identity; }, std::chrono::milliseconds(50));
    QSignalSpy timedOut(&timed, &RelayPairingSession::failed);
    timed.start();
    // start returns before any answer arrives, so the session is still in Requesting at this
    // point.
    QCOMPARE(timed.state(), RelayPairingSession::State::Requesting);
    QTRY_COMPARE(timedOut.size(), 1);
    QCOMPARE(timedOut.first().first().toString(), QStringLiteral("Lumora Relay did not answer in time."));
    // The late answer does not change the session; the room it created is kept for the next request.
    never.promise.resolve(FakeRelayTransport::reply(200, R"({"ok": true, "roomID": "late"})"));
    // The room from the late answer is stored by the service even though the session has already
    // given up on it.
    QTRY_VERIFY(stuck.currentPairing().has_value());
    QCOMPARE(timed.state(), RelayPairingSession::State::Failed);
    // The count is still one: the late answer neither emits failed a second time nor moves the
    // session out of Failed.
    QCOMPARE(timedOut.size(), 1);
    // stuck shares the defaults and the secret store with m_service, so without unpairing here the
    // requests below would find the late room already stored and send nothing.
    stuck.unpair();

    // A transport failure reaches the session with its text; a later start succeeds.
    RelayPairingSession slow(*m_service, [&] { return identity; });
    QSignalSpy failed(&slow, &RelayPairingSession::failed);
    // Throwing from the handler stands for a transport that cannot reach the relay, and its text
    // must arrive unchanged in the failed signal.
    m_transport.setHandler([](const RelayRequest &) -> RelayReply {
        throw RelayTransportError(QStringLiteral("Host relay.example.org not found"));
    });
    slow.start();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Host relay.example.org not found"));

    m_transport.setHandler(
        [](const RelayRequest &) { return FakeRelayTransport::reply(200, R"({"ok": true, "roomID": "room-9"})"); });
    QSignalSpy ready(&slow, &RelayPairingSession::linkReady);
    // The same session object can be started again after it has failed.
    slow.start();
    QTRY_COMPARE(ready.size(), 1);
    // The room item in the link must be the room id that the relay returned.
    QCOMPARE(LumoraRelaySyncService::queryValue(QStringLiteral("room"), slow.link()),
             std::optional(QStringLiteral("room-9")));
}

void PairingWindowTest::theMenuCommandReportsFailureWithoutAWindow()
{
    // A 503 reply with plain text: that text must become the second string passed to the reporter.
    m_transport.setHandler(
        [](const RelayRequest &) { return FakeRelayTransport::reply(503, "Relay is down for maintenance."); });
    LumoraRelayHostIdentity identity{QUuid::createUuid(), QStringLiteral("DEVICE"), QStringLiteral("desk"),
                                     QStringLiteral("1.0")};
    RelayPairingSession session(*m_service, [&] { return identity; });
    QStringList reported;
    // The reporter receives a headline and a detail text, and both are recorded so the test can
    // compare them.
    RelayPairingCommand command(session, [&](const QString &message, const QString &description) {
        reported = {message, description};
    });
    command.run();
    QTRY_COMPARE(reported,
                 (QStringList{"Failed to create the iPhone pairing code.", "Relay is down for maintenance."}));
    // A failed run must not create a window controller at all.
    QCOMPARE(command.windowController(), nullptr);

    m_transport.setHandler(
        [](const RelayRequest &) { return FakeRelayTransport::reply(200, R"({"ok": true, "roomID": "room-1"})"); });
    // Once the relay answers with a room, running the command again creates the controller and
    // shows its window.
    command.run();
    QTRY_VERIFY(command.windowController() && command.windowController()->window()->isVisible());
}

QTEST_MAIN(PairingWindowTest)
#include "tst_pairingwindow.moc"
