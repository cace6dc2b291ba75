// SPDX-License-Identifier: MIT
// The real lumora on a desktop with a tray host and a notification server of this test's own
// on its session bus: the editor set-up offered after start and installed, a finished quick
// task's notification whose "Copy" puts the answer on the clipboard and whose click opens the
// transcript, lumora-edit's window-frame question answered with the open Preferences window,
// and the status menu's Errors and Preferences items opening their windows.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "TrayDesktop.h"
#include "notifications/FakeNotificationServer.h"

using namespace e2e;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The visible window whose title begins with the text.
QString windowNamed(const QString &title)
{
    return xdotool({"search", "--onlyvisible", "--name", "^" + title}).section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class AuxiliaryCommandsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void editorSetupIsOfferedAndInstalled();
    void completionNotificationCopiesAndOpensTheTranscript();
    void windowFrameQueryAnswersWithPreferences();
    void statusMenuOpensErrorsAndPreferences();

private:
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    void chooseFromStatusMenu(int upPresses);
    void closeWindow(const QString &title);

    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    FakeNotificationServer m_server;
    QProcess m_trayer;
    QProcess m_lumora;
};

void AuxiliaryCommandsTest::initTestCase()
{
    for (const char *folder : {"home", "config/lumora", "bin", "data/Lumora/Errors"})
        QVERIFY(QDir().mkpath(path(QString::fromLatin1(folder))));
    writeAll(path("config/lumora/defaults.json"),
             R"({"KeyboardShortcut.openScratchComposer": "Ctrl+Alt+J", "QuickTaskBackend": "claude"})");
    // One failure from an earlier run, so that the status menu shows "Errors".
    writeAll(path("data/Lumora/Errors/errors.json"),
             R"([{"detail": "It happened before.", "id": "6B29FC40-CA47-1067-B31D-00DD010662DA",
                  "recordedAt": "2026-12-01T10:00:00Z", "source": "Launch", "title": "Earlier failure"}])");
    // The desktop's opener records what it is asked to open.
    writeAll(path("bin/xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > \"$XDG_OPEN_RECORD.part\" && mv \"$XDG_OPEN_RECORD.part\" \"$XDG_OPEN_RECORD\"\n",
             true);
    writeAll(path("scenario"), "echo 'The answer is 42.'\n");

    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    m_trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    QVERIFY(m_trayer.waitForStarted());

    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert("XDG_DATA_HOME", path("data"));
    m_environment.insert("XDG_CONFIG_HOME", path("config"));
    m_environment.insert("HOME", path("home"));
    m_environment.insert("QT_QPA_PLATFORM", "xcb");
    m_environment.insert("SHELL", "/bin/sh");
    m_environment.insert("PATH", path("bin") + ":" + m_environment.value("PATH"));
    m_environment.insert("XDG_OPEN_RECORD", path("opened"));
    m_environment.insert("FAKE_AGENT_SCENARIO", path("scenario"));
    m_environment.insert("CLAUDE_BIN_PATH", qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") +
                                                "/tests/fixtures/quicktasks/fake-assistant");
    m_environment.insert("LUMORA_APP_PATH", qEnvironmentVariable("LUMORA_E2E_APP"));
    m_lumora.setProcessEnvironment(m_environment);
    m_lumora.setProcessChannelMode(QProcess::ForwardedChannels);
    m_lumora.start(qEnvironmentVariable("LUMORA_E2E_APP"), {});
    QVERIFY(m_lumora.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered("zq.lumora").value(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 15000);
}

void AuxiliaryCommandsTest::cleanupTestCase()
{
    m_lumora.terminate();
    m_lumora.waitForFinished(10000);
    m_trayer.terminate();
    m_trayer.waitForFinished(3000);
}

void AuxiliaryCommandsTest::editorSetupIsOfferedAndInstalled()
{
    // Shortly after the start, with nothing set up in this home, the set-up prompt shows.
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 15000);
    QString prompt;
    for (const Window &window : lumoraWindows()) {
        if (window.geometry.width() > 64)
            prompt = window.id;
    }
    xdotool({"windowactivate", "--sync", prompt});
    xdotool({"key", "Return"}); // Install is the default button
    // Then the message that says where the block went.
    const QString installed = QStringLiteral("Lumora editor integration installed.");
    QTRY_VERIFY_WITH_TIMEOUT(!windowNamed(installed).isEmpty(), 15000);
    xdotool({"windowactivate", "--sync", windowNamed(installed)});
    xdotool({"key", "Return"});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 15000);

    // root's login shell here is bash; the account decides, not $SHELL.
    QString startup;
    for (const char *name : {".bashrc", ".zshrc", ".profile"}) {
        if (QFile::exists(path("home/") + QLatin1String(name)))
            startup = path("home/") + QLatin1String(name);
    }
    QVERIFY(!startup.isEmpty());
    QVERIFY(readAll(startup).startsWith("# >>> Lumora editor integration >>>\nexport VISUAL=\"$HOME/.local/bin/lumora-edit\""));
    const QString wrapper = path("home/.local/bin/lumora-edit");
    QVERIFY(QFileInfo(wrapper).isExecutable());
    QVERIFY(readAll(wrapper).contains("default_app_path='" + qEnvironmentVariable("LUMORA_E2E_APP").toUtf8() + "'"));
}

void AuxiliaryCommandsTest::completionNotificationCopiesAndOpensTheTranscript()
{
    xdotool({"key", "ctrl+alt+j"});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 15000);
    // The composer takes text once the assistant program has been checked; until then the
    // keys and the submit do nothing, so they are repeated until the composer closes.
    QVERIFY(QTest::qWaitFor(
        [] {
            xdotool({"type", "--delay", "20", "Explain the build"});
            xdotool({"key", "ctrl+Return"});
            return QTest::qWaitFor([] { return largeWindowCount() == 0; }, 1500);
        },
        30000));

    QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 30000);
    const FakeNotificationServer::Call call = m_server.calls.first();
    QCOMPARE(call.summary, QStringLiteral("Claude task succeeded"));
    // The prompt shows once (the start of it, at least), then the answer.
    QVERIFY2(call.body.endsWith("build\nThe answer is 42.") && call.body.count("build") == 1, qPrintable(call.body));
    QCOMPARE(call.icon, QStringLiteral("zq.lumora"));
    QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral("zq.lumora"));
    QVERIFY(call.actions.contains("QuickTaskCopyFinalResponse") && call.actions.contains("Copy"));

    // "Copy": the answer lands on the clipboard.
    Q_EMIT m_server.ActionInvoked(41, QStringLiteral("QuickTaskCopyFinalResponse"));
    QTRY_COMPARE_WITH_TIMEOUT(run("xclip", {"-o", "-selection", "clipboard"}), QStringLiteral("The answer is 42."), 10000);

    // A click on the notification opens the transcript.
    Q_EMIT m_server.ActionInvoked(41, QStringLiteral("default"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("opened")), 10000);
    const QString opened = QString::fromUtf8(readAll(path("opened")));
    QVERIFY2(opened.startsWith(path("data/Lumora/QuickTasks/Transcripts/")) && opened.endsWith(".txt"), qPrintable(opened));
    QVERIFY(readAll(opened).contains("The answer is 42."));
}

void AuxiliaryCommandsTest::windowFrameQueryAnswersWithPreferences()
{
    int exitCode = -1;
    const QString output = run(qEnvironmentVariable("LUMORA_E2E_EDIT"), {"--debug-window-frame", "preferences"}, &exitCode,
                               m_environment);
    QCOMPARE(exitCode, 0);
    const QJsonObject answer = QJsonDocument::fromJson(output.toUtf8()).object();
    QCOMPARE(answer.value("target").toString(), QStringLiteral("preferences"));
    QVERIFY(answer.value("contentFrame").toObject().value("width").toDouble() >= 640);
    QVERIFY(answer.contains("screenVisibleFrame"));
    const QString window = windowNamed("Preferences");
    QVERIFY(!window.isEmpty());
    QCOMPARE(qint64(answer.value("windowNumber").toDouble()), window.toLongLong());
    QCOMPARE(QDir(QDir::tempPath()).entryList({"lumora-window-frame-*"}, QDir::Files), QStringList());
    closeWindow("Preferences");
}

void AuxiliaryCommandsTest::chooseFromStatusMenu(int upPresses)
{
    const auto icon = trayIcon();
    QVERIFY(icon);
    const int before = largeWindowCount();
    xdotool({"mousemove", "--window", icon->id, QString::number(icon->geometry.width() / 2),
             QString::number(icon->geometry.height() / 2)});
    xdotool({"click", "1"});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), before + 1, 10000);
    // From the bottom of the menu: Quit, then the enabled items above it.
    for (int i = 0; i < upPresses; ++i)
        xdotool({"key", "Up"});
    xdotool({"key", "Return"});
}

void AuxiliaryCommandsTest::closeWindow(const QString &title)
{
    run("wmctrl", {"-c", title});
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed(title).isEmpty(), 10000);
}

void AuxiliaryCommandsTest::statusMenuOpensErrorsAndPreferences()
{
    chooseFromStatusMenu(2); // Errors
    QTRY_VERIFY_WITH_TIMEOUT(!windowNamed("Errors").isEmpty(), 10000);
    closeWindow("Errors");
    chooseFromStatusMenu(3); // Preferences…
    QTRY_VERIFY_WITH_TIMEOUT(!windowNamed("Preferences").isEmpty(), 10000);
    closeWindow("Preferences");
}

QTEST_MAIN(AuxiliaryCommandsTest)
#include "tst_auxiliarycommands.moc"
