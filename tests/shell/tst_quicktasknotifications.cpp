// SPDX-License-Identifier: MIT
// The completion notification of a quick task reaches the desktop's notification server (a
// fake org.freedesktop.Notifications on this test's own session bus) with its "Copy" action,
// and the server's answer puts the final response on the clipboard. The body shows its text as
// it is on a server that reads markup and on one that does not; a failed task offers no Copy;
// the icon travels as an image where no icon theme has it; notifications are taken back.
#include "agents/QuickTaskManager.h"
#include "shell/QuickTaskResults.h"

#include "platform/notifications/FreedesktopNotificationCenter.h"

#include "notifications/FakeNotificationServer.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace lumora;

namespace {

// The body as a server shows it: read as markup when it takes markup, else as it is.
QString shownText(const QString &body, bool markup)
{
    if (!markup)
        return body;
    QXmlStreamReader reader(QStringLiteral("<body>") + body + QStringLiteral("</body>"));
    QString text;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters)
            text += reader.text();
    }
    return reader.hasError() ? QStringLiteral("<unreadable markup: %1>").arg(reader.errorString()) : text;
}

} // namespace

class QuickTaskNotificationsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void completionNotificationCarriesCopyActionAndCopies();
    void bodyShowsItsTextAsItIs_data();
    void bodyShowsItsTextAsItIs();
    void failedTaskOffersNoCopy();
    void iconAndClosingAtQuit();

private:
    lumora::test::TestHome m_root;
    FakeNotificationServer m_server;
};

void QuickTaskNotificationsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    qputenv("SHELL", "/bin/sh");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_root.filePath("shared"))); // no icon theme of the machine's
    const QString fixtures =
        qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");
    qputenv("CODEX_BIN_PATH", QFile::encodeName(fixtures + "fake-assistant"));
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + "scenarios/codex-events"));
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskLastWorkingDirectory"), m_root.path());
    QuickTaskStore::ensureDirectoriesExist();

    // The server lives on a connection of its own, so its signals really travel the bus.
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-server"));
    QVERIFY(server.isConnected());
    QVERIFY(server.registerObject(FreedesktopNotificationCenter::objectPath, &m_server,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(server.registerService(FreedesktopNotificationCenter::serviceName));
}

void QuickTaskNotificationsTest::completionNotificationCarriesCopyActionAndCopies()
{
    UserNotificationCenter &center = UserNotificationCenter::current();
    // What the shell sets up at launch.
    QuickTaskManager manager;
    QuickTaskResults results(manager, &center);
    results.configureNotifications();
    QFuture<bool> authorized = center.requestAuthorization();
    QTRY_VERIFY(authorized.isFinished());
    QVERIFY(authorized.result());

    QList<UserNotificationResponse> responses;
    center.onResponse = [&](const UserNotificationResponse &response) { responses.append(response); };
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QFuture<QuickTaskSession> starting =
        manager.startTask(QStringLiteral("Explain the build"), std::nullopt, {},
                          {QStringLiteral("m"), QStringLiteral("low")}, QuickTaskCLIBackend::Codex);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 15000);
    const QuickTaskSession started = starting.result();
    const FakeNotificationServer::Call call = m_server.calls.first();
    QCOMPARE(call.application, QStringLiteral("Lumora"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.summary, QStringLiteral("Codex task succeeded"));
    // The prompt once, then the answer; the icon and the desktop entry name the installed ones.
    QCOMPARE(call.body, QStringLiteral("Explain the build\nFinal answer: caf\u00e9 second line"));
    QCOMPARE(call.icon, QStringLiteral("zq.lumora"));
    QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral("zq.lumora"));
    QCOMPARE(call.actions, (QStringList{"default", "Open", "QuickTaskCopyFinalResponse", "Copy"}));
    QCOMPARE(call.hints.value("x-lumora-QuickTaskSessionIdentifier").toString(), uuidText(started.id));

    // Someone else's notification is not ours to answer.
    Q_EMIT m_server.ActionInvoked(7, QStringLiteral("QuickTaskCopyFinalResponse"));
    Q_EMIT m_server.ActionInvoked(41, QStringLiteral("QuickTaskCopyFinalResponse"));
    QTRY_COMPARE(responses.size(), 1);
    QCOMPARE(responses.first().requestIdentifier, uuidText(started.id));
    QCOMPARE(responses.first().userInfo.value(QuickTaskResults::sessionIdentifierKey).toString(), uuidText(started.id));
    // The answer is read from its file off the main thread: it reaches the clipboard a moment later.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Final answer: caf\u00e9\nsecond line"));

    // A click on the body comes back as the default action.
    Q_EMIT m_server.ActionInvoked(41, QStringLiteral("default"));
    QTRY_COMPARE(responses.size(), 2);
    QCOMPARE(responses.last().actionIdentifier, UserNotificationCenter::defaultActionIdentifier);
}

void QuickTaskNotificationsTest::bodyShowsItsTextAsItIs_data()
{
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("body");
    const QString text = QStringLiteral("compare <i>x</i> & y\nUse a < b && c > d; &amp; stays &amp;");
    QTest::newRow("markup server") << true << text;
    QTest::newRow("plain server") << false << text;
    QTest::newRow("markup server, plain text") << true << QStringLiteral("Nothing to escape here.");
}

void QuickTaskNotificationsTest::bodyShowsItsTextAsItIs()
{
    QFETCH(bool, markup);
    QFETCH(QString, body);
    m_server.capabilities = markup ? QStringList{"actions", "body", "body-markup"} : QStringList{"actions", "body"};
    m_server.calls.clear();
    FreedesktopNotificationCenter center(QDBusConnection::sessionBus(), QStringLiteral("Lumora"));
    UserNotificationContent content;
    content.title = QStringLiteral("Title <b>stays</b> & plain");
    content.body = body;
    center.add(QStringLiteral("one"), content);
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(shownText(m_server.calls.first().body, markup), body);
    QCOMPARE(m_server.calls.first().summary, content.title); // a summary is never markup
}

void QuickTaskNotificationsTest::failedTaskOffersNoCopy()
{
    m_server.capabilities = QStringList{"actions", "body"};
    m_server.calls.clear();
    const QString fixtures =
        qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + "scenarios/codex-failure"));
    QuickTaskManager manager;
    QuickTaskResults results(manager, &UserNotificationCenter::current());
    manager.startTask(QStringLiteral("Break the build"), std::nullopt, {}, {QStringLiteral("m"), QStringLiteral("low")},
                      QuickTaskCLIBackend::Codex);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 15000);
    const FakeNotificationServer::Call call = m_server.calls.first();
    QCOMPARE(call.summary, QStringLiteral("Codex task failed"));
    // A click still opens the transcript; there is no answer to copy.
    QCOMPARE(call.actions, (QStringList{"default", "Open"}));
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + "scenarios/codex-events"));
}

void QuickTaskNotificationsTest::iconAndClosingAtQuit()
{
    m_server.calls.clear();
    m_server.closed.clear();
    // No icon theme in this test's data folders holds the application's icon.
    QVERIFY(!FreedesktopNotificationCenter::iconThemeHasIcon(QStringLiteral("zq.lumora")));
    FreedesktopNotificationCenter center(QDBusConnection::sessionBus(), QStringLiteral("Lumora"),
                                         QStringLiteral("zq.lumora"));
    QImage icon(16, 12, QImage::Format_ARGB32);
    icon.fill(QColor(10, 20, 30));
    center.setIconImage(icon);
    center.add(QStringLiteral("one"), {QStringLiteral("One"), {}, QStringLiteral("first"), false, {}, {}, {}});
    center.add(QStringLiteral("two"), {QStringLiteral("Two"), {}, QStringLiteral("second"), false, {}, {}, {}});
    QTRY_COMPARE(m_server.calls.size(), 2);
    QCOMPARE(m_server.calls.first().icon, QStringLiteral("zq.lumora"));
    const auto image = m_server.calls.first().hints.value("image-data").value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray bytes;
    image.beginStructure();
    image >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
    image.endStructure();
    QCOMPARE(QList<int>({width, height, bits, channels}), QList<int>({16, 12, 8, 4}));
    QVERIFY(alpha);
    QCOMPARE(bytes.size(), qsizetype(stride) * height);
    QCOMPARE(bytes.left(4), QByteArray("\x0a\x14\x1e\xff", 4)); // RGBA

    // At quit both are taken off the screen; their buttons would answer nobody.
    center.removeAllDeliveredNotifications();
    QTRY_COMPARE(m_server.closed.size(), 2);
    QCOMPARE(QSet<uint>(m_server.closed.cbegin(), m_server.closed.cend()), (QSet<uint>{41, 42}));

    // Installed into the theme that every theme falls back to, the name is enough.
    const QString apps = m_root.filePath("shared/icons/hicolor/scalable/apps");
    QVERIFY(QDir().mkpath(apps));
    QFile installed(apps + "/zq.lumora.svg");
    QVERIFY(installed.open(QIODevice::WriteOnly));
    installed.close();
    QVERIFY(FreedesktopNotificationCenter::iconThemeHasIcon(QStringLiteral("zq.lumora")));
    FreedesktopNotificationCenter themed(QDBusConnection::sessionBus(), QStringLiteral("Lumora"),
                                         QStringLiteral("zq.lumora"));
    themed.setIconImage(icon);
    themed.add(QStringLiteral("three"), {QStringLiteral("Three"), {}, QStringLiteral("third"), false, {}, {}, {}});
    QTRY_COMPARE(m_server.calls.size(), 3);
    QVERIFY(!m_server.calls.last().hints.contains("image-data"));
}

QTEST_MAIN(QuickTaskNotificationsTest)
#include "tst_quicktasknotifications.moc"
