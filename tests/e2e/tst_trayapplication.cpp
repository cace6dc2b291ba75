// SPDX-License-Identifier: MIT
// The real lumora in a desktop with a tray host (trayer) under openbox: its icon in the tray,
// the status menu on a click, and the global shortcut that opens a quick-task composer, all
// driven through XTest (xdotool).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Visible windows of the application (class "zq.lumora"), with their geometry.
struct Window {
    QString id;
    QRect geometry;
};

QList<Window> lumoraWindows()
{
    QList<Window> windows;
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                     QStringLiteral("^zq\\.lumora$")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QRect geometry;
        const QStringList lines = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QString value = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QLatin1String("X=")))
                geometry.moveLeft(value.toInt());
            else if (line.startsWith(QLatin1String("Y=")))
                geometry.moveTop(value.toInt());
            else if (line.startsWith(QLatin1String("WIDTH=")))
                geometry.setWidth(value.toInt());
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                geometry.setHeight(value.toInt());
        }
        windows.append({id, geometry});
    }
    return windows;
}

// The tray icon is the small window of ours; a menu or a composer is larger.
std::optional<Window> trayIcon()
{
    for (const Window &window : lumoraWindows()) {
        if (window.geometry.width() <= 64 && window.geometry.height() <= 64)
            return window;
    }
    return std::nullopt;
}

// Menus and composers: anything larger than the icon.
int largeWindowCount()
{
    int count = 0;
    for (const Window &window : lumoraWindows())
        count += window.geometry.width() > 64 || window.geometry.height() > 64 ? 1 : 0;
    return count;
}

} // namespace

class TrayApplicationTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void iconOpensTheStatusMenu();
    void globalShortcutOpensAQuickTaskComposer();

private:
    QTemporaryDir m_home;
    QProcess m_trayer;
    QProcess m_lumora;
};

void TrayApplicationTest::initTestCase()
{
    // A recorded combination for opening a quick-task composer (it has none by default).
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("config/lumora"))));
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("home"))));
    QFile defaults(m_home.filePath(QStringLiteral("config/lumora/defaults.json")));
    QVERIFY(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"KeyboardShortcut.openScratchComposer": "Ctrl+Alt+K", "QuickTaskBackend": "claude"})");
    defaults.close();

    m_trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--widthtype"),
                                              QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
    QVERIFY(m_trayer.waitForStarted());
    QTest::qWait(1000);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    env.insert(QStringLiteral("CLAUDE_BIN_PATH"),
               qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/fake-assistant"));
    m_lumora.setProcessEnvironment(env);
    m_lumora.setProcessChannelMode(QProcess::ForwardedChannels);
    m_lumora.start(qEnvironmentVariable("LUMORA_E2E_APP"), {});
    QVERIFY(m_lumora.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")).value(), 15000);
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

void TrayApplicationTest::iconOpensTheStatusMenu()
{
    const auto icon = trayIcon();
    QVERIFY(icon);
    QCOMPARE(largeWindowCount(), 0);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon->id, QString::number(icon->geometry.width() / 2),
             QString::number(icon->geometry.height() / 2)});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 5000);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 5000);
}

void TrayApplicationTest::globalShortcutOpensAQuickTaskComposer()
{
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    // The composer is titled with the application's display name.
    QTRY_VERIFY_WITH_TIMEOUT(!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                       QStringLiteral("^Lumora$")})
                                  .isEmpty(),
                             10000);
    QCOMPARE(largeWindowCount(), 1);
}

QTEST_GUILESS_MAIN(TrayApplicationTest)
#include "tst_trayapplication.moc"
