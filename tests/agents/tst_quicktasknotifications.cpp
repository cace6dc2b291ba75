// SPDX-License-Identifier: MIT
// The completion notification of a quick task reaches the desktop's notification server (a
// fake org.freedesktop.Notifications on this test's own session bus) with its "Copy" action,
// and the server's answer puts the final response on the clipboard.
#include "agents/QuickTaskManager.h"

#include "platform/notifications/FreedesktopNotificationCenter.h"

#include "notifications/FakeNotificationServer.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

class QuickTaskNotificationsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void completionNotificationCarriesCopyActionAndCopies();

private:
    lumora::test::TestHome m_root;
    FakeNotificationServer m_server;
};

void QuickTaskNotificationsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    qputenv("SHELL", "/bin/sh");
    const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");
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
    center.setCategories({{QuickTaskManager::notificationCategory,
                           {{QuickTaskManager::copyActionIdentifier, QStringLiteral("Copy")}}}});
    QFuture<bool> authorized = center.requestAuthorization();
    QTRY_VERIFY(authorized.isFinished());
    QVERIFY(authorized.result());

    QuickTaskManager manager;
    QCOMPARE(manager.notificationCenter(), &center);
    QList<UserNotificationResponse> responses;
    center.onResponse = [&](const UserNotificationResponse &response) {
        responses.append(response);
        const auto id = parseUuid(response.userInfo.value(QuickTaskManager::sessionIdentifierKey).toString());
        if (id && response.actionIdentifier == QuickTaskManager::copyActionIdentifier)
            manager.copyFinalResponse(*id);
    };
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QFuture<QuickTaskSession> starting = manager.startTask(QStringLiteral("Explain the build"), std::nullopt, {},
                                                           {QStringLiteral("m"), QStringLiteral("low")},
                                                           QuickTaskCLIBackend::Codex);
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
    QCOMPARE(responses.first().userInfo.value(QuickTaskManager::sessionIdentifierKey).toString(), uuidText(started.id));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Final answer: caf\u00e9\nsecond line"));

    // A click on the body comes back as the default action.
    Q_EMIT m_server.ActionInvoked(41, QStringLiteral("default"));
    QTRY_COMPARE(responses.size(), 2);
    QCOMPARE(responses.last().actionIdentifier, UserNotificationCenter::defaultActionIdentifier);
}

QTEST_MAIN(QuickTaskNotificationsTest)
#include "tst_quicktasknotifications.moc"
