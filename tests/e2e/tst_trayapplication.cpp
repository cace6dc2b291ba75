// SPDX-License-Identifier: MIT
// The real lumora in a desktop with a tray host (trayer) under openbox: its icon in the tray,
// the status menu on a click, the global shortcut that opens a quick-task composer, and a
// quick task submitted there (run by a fake assistant) listed in the menu, all driven through
// XTest (xdotool).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QProcess>
#include <QTest>

#include "TrayDesktop.h"

using namespace e2e;

class TrayApplicationTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void iconOpensTheStatusMenu();
    void globalShortcutOpensAQuickTaskComposer();
    void submittedQuickTaskRunsInTheMenu();
    void handEditedShortcutWorksWithoutRestart();

private:
    int openMenuHeight();
    int m_emptyMenuHeight = 0;
    lumora::test::TestHome m_home;
    QProcess m_trayer;
    QProcess m_lumora;
};

void TrayApplicationTest::initTestCase()
{
    // A recorded combination for opening a quick-task composer (it has none by default).
    QVERIFY(QDir().mkpath(m_home.config() + QStringLiteral("/lumora")));
    QFile defaults(m_home.config() + QStringLiteral("/lumora/defaults.json"));
    QVERIFY(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"KeyboardShortcut.openScratchComposer": "Ctrl+Alt+K", "QuickTaskBackend": "claude",
                      "EditorIntegrationPromptSuppressed": true})");
    defaults.close();

    m_trayer.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                    QStringLiteral("24")});
    QVERIFY(m_trayer.waitForStarted());
    QTest::qWait(1000);

    QProcessEnvironment env = EndToEnd::applicationEnvironment(m_home);
    const QString scenario = m_home.filePath(QStringLiteral("scenario"));
    QFile script(scenario);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("echo working\nsleep 30\n");
    script.close();
    env.insert(QStringLiteral("FAKE_AGENT_SCENARIO"), scenario);
    env.insert(QStringLiteral("CLAUDE_BIN_PATH"),
               qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR")
                   + QStringLiteral("/tests/fixtures/quicktasks/fake-assistant"));
    m_lumora.setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(EndToEnd::startLumora(m_lumora, env));
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 15000);
    QTest::qWait(1000); // the tray settles its layout after embedding
}

void TrayApplicationTest::cleanupTestCase()
{
    m_lumora.terminate();
    m_lumora.waitForFinished(10000);
    m_trayer.terminate();
    m_trayer.waitForFinished(3000);
}

// Clicks the icon and returns the height of the menu that opens (0 when none does).
int TrayApplicationTest::openMenuHeight()
{
    const auto icon = trayIcon();
    if (!icon)
        return 0;
    const int before = largeWindowCount();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon->id,
             QString::number(icon->geometry.width() / 2), QString::number(icon->geometry.height() / 2)});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    if (!QTest::qWaitFor([before] { return largeWindowCount() == before + 1; }, 5000))
        return 0;
    QTest::qWait(300);
    int height = 0;
    for (const Window &window : lumoraWindows()) {
        // The menu opens at the pointer, below the icon.
        if (window.geometry.top() <= icon->geometry.bottom() + 40 && window.geometry.height() > 64)
            height = window.geometry.height();
    }
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    return QTest::qWaitFor([before] { return largeWindowCount() == before; }, 5000) ? height : 0;
}

void TrayApplicationTest::iconOpensTheStatusMenu()
{
    QCOMPARE(largeWindowCount(), 0);
    m_emptyMenuHeight = openMenuHeight();
    QVERIFY(m_emptyMenuHeight > 0);
    QCOMPARE(largeWindowCount(), 0);
}

void TrayApplicationTest::globalShortcutOpensAQuickTaskComposer()
{
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    // The composer is titled with the application's display name.
    QTRY_VERIFY_WITH_TIMEOUT(!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), QStringLiteral("^Lumora$")})
                                  .isEmpty(),
                             10000);
    QCOMPARE(largeWindowCount(), 1);
}

void TrayApplicationTest::submittedQuickTaskRunsInTheMenu()
{
    // The composer the shortcut opened has the focus; its assistant is checked meanwhile.
    QTest::qWait(2000);
    xdotool({QStringLiteral("type"), QStringLiteral("Summarise the build log")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 10000);
    const QString sessions = m_home.data() + QStringLiteral("/Lumora/QuickTasks/sessions.json");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(sessions), 10000);
    QFile file(sessions);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY2(stored.contains("Summarise the build log") && stored.contains("\"running\""), stored.constData());
    // The menu now has the task's row (and so is taller than the empty one).
    QTRY_VERIFY_WITH_TIMEOUT(openMenuHeight() >= m_emptyMenuHeight + 52, 10000);
}

// The user edits the shortcut in defaults.json while Lumora runs (as the README suggests): the
// new combination works without a restart.
void TrayApplicationTest::handEditedShortcutWorksWithoutRestart()
{
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 10000);
    const QString path = m_home.config() + QStringLiteral("/lumora/defaults.json");
    QFile current(path);
    QVERIFY(current.open(QIODevice::ReadOnly));
    QJsonObject settings = QJsonDocument::fromJson(current.readAll()).object();
    current.close();
    settings.insert(QStringLiteral("KeyboardShortcut.openScratchComposer"), QStringLiteral("Ctrl+Alt+J"));
    QSaveFile edited(path); // as an editor saves: a new file renamed over the old one
    QVERIFY(edited.open(QIODevice::WriteOnly));
    edited.write(QJsonDocument(settings).toJson());
    QVERIFY(edited.commit());

    // Lumora reads the file when it notices the change; until then the keys do nothing.
    QVERIFY(QTest::qWaitFor(
        [] {
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+j")});
        return QTest::qWaitFor([] { return largeWindowCount() == 1; }, 1000);
        },
        60000));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 10000);
}

QTEST_GUILESS_MAIN(TrayApplicationTest)
#include "tst_trayapplication.moc"
