// SPDX-License-Identifier: MIT
// The real lumora on a desktop with a tray host and a notification server of this test's own
// on its session bus (one that reads bodies as markup): the editor set-up offered after start
// and installed, a finished quick task's notification that shows its text as it is, whose
// "Copy" puts the answer on the clipboard and whose click opens the transcript; Errors and
// Permissions opened centred and closed; a passing mouse wheel that changes no setting;
// lumora-edit's window-frame question answered with the open Preferences window, and an answer
// that nobody reads taken back; Escape and Ctrl+W, which close those windows, Ctrl+, which
// opens Preferences and Ctrl+Q, which quits (asking first while a composer is open). On
// desktops of their own (screens of two sizes, a bus of their own): Preferences shown three
// times within the screen, Errors and Permissions centred there too, and a set-up whose install
// failed offered again at the next start, where its "Cancel … and don't ask again" is what
// stops it.
// With LUMORA_E2E_SCREENSHOTS naming a folder, the screen is saved there at each step.
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

#include "../support/TestHome.h"
#include "TrayDesktop.h"
#include "notifications/FakeNotificationServer.h"

#include "lumora/AppConstants.h"
#include "lumora/DebugWindowFrameResponse.h"
#include "platform/bus/DistributedNotificationCenter.h"

#include <QUuid>

using lumora::test::TestHome;
using namespace e2e;

using EndToEnd::readAll;
using EndToEnd::writeAll;

namespace {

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

// The one window of the application larger than its tray icon (a prompt, a composer).
QString largeWindow()
{
    for (const Window &window : lumoraWindows()) {
        if (window.geometry.width() > 64)
            return window.id;
    }
    return {};
}

QList<int> numbers(const QString &text)
{
    QList<int> found;
    for (const QString &part : text.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        found.append(part.trimmed().toInt());
    return found;
}

// The area windows are placed in: the screen less the tray's panel.
QRect workArea()
{
    const QList<int> area = numbers(run("xprop", {"-root", "_NET_WORKAREA"}));
    return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
}

QRect screenRect()
{
    const QStringList size = xdotool({"getdisplaygeometry"}).split(QLatin1Char(' '));
    return QRect(0, 0, size.value(0).toInt(), size.value(1).toInt());
}

// The window without its frame, where it is on the screen. Where the window is comes from
// xwininfo: xdotool adds the frame's offset once more.
QRect clientGeometry(const QString &window)
{
    QRect client;
    for (const QString &line : run("xwininfo", {"-id", window}).split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (line.contains("Absolute upper-left X:"))
            client.moveLeft(value);
        else if (line.contains("Absolute upper-left Y:"))
            client.moveTop(value);
        else if (line.trimmed().startsWith("Width:"))
            client.setWidth(value);
        else if (line.trimmed().startsWith("Height:"))
            client.setHeight(value);
    }
    return client;
}

// The window with the frame the window manager drew around it; empty until it is framed.
QRect framedGeometry(const QString &window)
{
    const QList<int> extents = numbers(run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}));
    if (extents.size() != 4)
        return {};
    return clientGeometry(window).adjusted(-extents[0], -extents[2], extents[1], extents[3]);
}

// Whether the framed window stands in the middle of the area (to a pixel or two either way).
bool centredIn(const QRect &frame, const QRect &area)
{
    return !frame.isEmpty() && qAbs(frame.left() + frame.right() - area.left() - area.right()) <= 4
        && qAbs(frame.top() + frame.bottom() - area.top() - area.bottom()) <= 4;
}

QByteArray described(const QRect &frame, const QRect &area)
{
    return QStringLiteral("frame %1,%2 %3x%4 in %5,%6 %7x%8")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height())
        .toUtf8();
}

// Keys pressed (XTest) while the window is the active one.
void press(const QString &window, const QString &keys)
{
    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", keys});
}

// The body as a server that reads markup shows it.
QString shownText(const QString &body)
{
    QXmlStreamReader reader(QStringLiteral("<body>") + body + QStringLiteral("</body>"));
    QString text;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters)
            text += reader.text();
    }
    return reader.hasError() ? QStringLiteral("<unreadable markup>") : text;
}

QJsonObject storedSettings(const QString &path)
{
    QJsonObject settings = QJsonDocument::fromJson(readAll(path)).object();
    // Where windows stand is not a setting a pop-up holds.
    for (const char *key : {"PreferencesWindowContentSize", "LumoraErrors", "LumoraPermissions"})
        settings.remove(QLatin1String(key));
    return settings;
}

// With LUMORA_E2E_SCREENSHOTS set, the whole screen as a picture in that folder.
void shoot(const QString &name)
{
    const QString folder = qEnvironmentVariable("LUMORA_E2E_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    const QRect screen = screenRect();
    run("import",
        {"-window", "root",
         folder + "/" + name + "-" + QString::number(screen.width()) + "x" + QString::number(screen.height())
             + ".png"});
}

// The first line a program writes, read while the event loop runs.
QString firstLine(QProcess &process)
{
    if (!QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 60000))
        return {};
    return QString::fromUtf8(process.readLine()).trimmed();
}

// A desktop of one test's own: a screen of the size asked for, openbox, a tray host and a
// session bus, so that a second lumora (with a home of its own) runs beside the test's first
// one, which owns the application's name on the test's bus. While it lives, the programs the
// test runs (xdotool, xprop, import) show on its screen.
class OwnDesktop final {
public:
    explicit OwnDesktop(QSize size) : m_previousDisplay(qgetenv("DISPLAY"))
    {
        m_server.start("Xvfb",
                       {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                        QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
        const QString number = firstLine(m_server);
        if (number.isEmpty()) {
            m_problem = "Xvfb named no display: " + m_server.readAllStandardError();
            return;
        }
        m_display = ":" + number;
        qputenv("DISPLAY", m_display.toUtf8());
        m_windowManager.start("openbox", {});
        m_managed = QTest::qWaitFor(
            [] {
            return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
            },
            60000);
        if (!m_managed)
            m_problem = QStringLiteral("openbox did not manage %1 (%2)")
                            .arg(m_display,
                                 m_windowManager.state() == QProcess::NotRunning
                                     ? "exited: " + m_windowManager.readAllStandardError()
                                     : QStringLiteral("running"));
        m_tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
        m_bus.start(
            "dbus-daemon",
            {"--nofork", "--print-address=1",
             "--config-file=" + qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + "/tests/support/session-bus.conf"});
        m_busAddress = firstLine(m_bus);
        if (m_busAddress.isEmpty())
            m_problem += " dbus-daemon gave no address: " + m_bus.readAllStandardError();
    }

    ~OwnDesktop()
    {
        stop(m_lumora);
        for (QProcess *process : {&m_tray, &m_windowManager, &m_bus, &m_server})
            stop(*process);
        qputenv("DISPLAY", m_previousDisplay);
    }

    bool isReady() const { return m_managed && !m_busAddress.isEmpty(); }
    // Why it is not ready, for the test's failure message.
    QByteArray problem() const { return m_problem.toUtf8(); }

    // Starts lumora on this desktop with the home's folders; its tray icon shows once it runs.
    QProcess &startLumora(const TestHome &home)
    {
        QProcessEnvironment environment = EndToEnd::applicationEnvironment(home);
        environment.insert("DISPLAY", m_display);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        stop(m_lumora);
        m_lumora.setProcessEnvironment(environment);
        m_lumora.setProcessChannelMode(QProcess::ForwardedChannels);
        m_lumora.start(qEnvironmentVariable("LUMORA_E2E_APP"), {});
        return m_lumora;
    }

private:
    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(3000);
    }

    QByteArray m_previousDisplay;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    QProcess m_bus;
    QProcess m_lumora;
    QString m_display;
    QString m_busAddress;
    bool m_managed = false;
    QString m_problem;
};

// Settings and earlier failures for a new home: a shortcut for the quick-task composer and
// failures from an earlier run, so that the status menu shows "Errors" (and the window has
// three entries to show).
void prepareHome(const TestHome &home, const QByteArray &settings)
{
    for (const QString &folder : {home.config() + "/lumora", home.data() + "/Lumora/Errors"})
        QVERIFY(QDir().mkpath(folder));
    writeAll(home.config() + "/lumora/defaults.json", settings);
    writeAll(
        home.data() + "/Lumora/Errors/errors.json",
        R"([{"detail": "Prompt: Explain the build\nWorking Directory: /home/me/project\nExit: 1\nLast stderr: error: unknown model",
                  "id": "6B29FC40-CA47-1067-B31D-00DD010662DC", "recordedAt": "2026-12-01T10:02:00Z",
                  "source": "Quick Tasks", "title": "Codex task failed"},
                 {"detail": "The keyring is locked.", "id": "6B29FC40-CA47-1067-B31D-00DD010662DB",
                  "recordedAt": "2026-12-01T10:01:00Z", "source": "Lumora Relay", "title": "Lumora Relay sync failed."},
                 {"detail": "It happened before.", "id": "6B29FC40-CA47-1067-B31D-00DD010662DA",
                  "recordedAt": "2026-12-01T10:00:00Z", "source": "Launch", "title": "Earlier failure"}])");
}

} // namespace

class AuxiliaryCommandsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void editorSetupIsOfferedAndInstalled();
    void completionNotificationCopiesAndOpensTheTranscript();
    void errorsAndPermissionsOpenCentredAndClose();
    void aPassingWheelChangesNoSetting();
    void windowFrameQueryAnswersWithPreferences();
    void unreadWindowFrameAnswerIsTakenBack();
    void quitKeysAskWhileAComposerIsOpen();
    void preferencesFitsTheScreenEachTime_data();
    void preferencesFitsTheScreenEachTime();
    void failedSetupIsOfferedAgainAtTheNextStart();

private:
    QString path(const QString &relative) const { return m_home.filePath(relative); }
    void chooseFromStatusMenu(int upPresses);
    void closeWindow(const QString &title);
    QString showPreferencesFromTheMenu();
    QString activated(const QString &title);
    void verifyCentred(const QString &window, const char *name);
    void openErrorsAndPermissions();

    TestHome m_home;
    QProcessEnvironment m_environment;
    FakeNotificationServer m_server;
    QProcess m_trayer;
    QProcess m_lumora;
};

void AuxiliaryCommandsTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(QDir().mkpath(path("bin")));
    QVERIFY(QDir().mkpath(path("tmp")));
    prepareHome(m_home, R"({"KeyboardShortcut.openScratchComposer": "Ctrl+Alt+J", "QuickTaskBackend": "claude"})");
    // The desktop's opener records what it is asked to open.
    writeAll(path("bin/xdg-open"),
             "#!/bin/sh\nprintf '%s' \"$1\" > \"$XDG_OPEN_RECORD.part\" && mv \"$XDG_OPEN_RECORD.part\" "
             "\"$XDG_OPEN_RECORD\"\n",
             true);
    writeAll(path("scenario"), "echo 'Use a < b && c > d.'\n");
    // A server like dunst, which reads the body as markup.
    m_server.capabilities.append(QStringLiteral("body-markup"));

    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    m_trayer.start(QStringLiteral("trayer"),
                   {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    QVERIFY(m_trayer.waitForStarted());

    m_environment = EndToEnd::applicationEnvironment(m_home);
    m_environment.insert("PATH", path("bin") + ":" + m_environment.value("PATH"));
    // A temporary folder of their own, so that what the window-frame question leaves there is
    // theirs alone.
    m_environment.insert("TMPDIR", path("tmp"));
    m_environment.insert("XDG_OPEN_RECORD", path("opened"));
    m_environment.insert("FAKE_AGENT_SCENARIO", path("scenario"));
    // Two assistants answer, so that the backend pop-up has a choice a wheel could make.
    const QString fakeAssistant =
        qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + "/tests/fixtures/quicktasks/fake-assistant";
    m_environment.insert("CLAUDE_BIN_PATH", fakeAssistant);
    m_environment.insert("CODEX_BIN_PATH", fakeAssistant);
    m_lumora.setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(EndToEnd::startLumora(m_lumora, m_environment));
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
    xdotool({"windowactivate", "--sync", largeWindow()});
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
    QVERIFY(readAll(startup).startsWith(
        "# >>> Lumora editor integration >>>\nexport VISUAL=\"$HOME/.local/bin/lumora-edit\""));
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
    const QString prompt = QStringLiteral("compare <i>x</i> & y");
    QVERIFY(QTest::qWaitFor(
        [&] {
        xdotool({"type", "--delay", "20", prompt});
        xdotool({"key", "ctrl+Return"});
        return QTest::qWaitFor([] { return largeWindowCount() == 0; }, 1500);
        },
        30000));

    QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), 1, 30000);
    const FakeNotificationServer::Call call = m_server.calls.first();
    QCOMPARE(call.summary, QStringLiteral("Claude task succeeded"));
    // Read as the markup the server takes it for, the body shows the prompt once (the start of
    // it, at least) and the answer, each character as typed.
    const QString shown = shownText(call.body);
    QVERIFY2(shown.endsWith(prompt + "\nUse a < b && c > d.") && shown.count(prompt) == 1, qPrintable(call.body));
    QCOMPARE(call.icon, QStringLiteral("zq.lumora"));
    QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral("zq.lumora"));
    // Run from the build tree, no icon theme has the icon: it comes as an image.
    QVERIFY(call.hints.contains("image-data"));
    QVERIFY(call.actions.contains("QuickTaskCopyFinalResponse") && call.actions.contains("Copy"));

    // "Copy": the answer lands on the clipboard.
    Q_EMIT m_server.ActionInvoked(41, QStringLiteral("QuickTaskCopyFinalResponse"));
    QTRY_COMPARE_WITH_TIMEOUT(run("xclip", {"-o", "-selection", "clipboard"}), QStringLiteral("Use a < b && c > d."),
                              10000);

    // A click on the notification opens the transcript.
    Q_EMIT m_server.ActionInvoked(41, QStringLiteral("default"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("opened")), 10000);
    const QString opened = QString::fromUtf8(readAll(path("opened")));
    QVERIFY2(opened.startsWith(path("data/Lumora/QuickTasks/Transcripts/")) && opened.endsWith(".txt"),
             qPrintable(opened));
    QVERIFY(readAll(opened).contains("Use a < b && c > d."));
}

QString AuxiliaryCommandsTest::activated(const QString &title)
{
    QString window;
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!(window = windowNamed(title)).isEmpty(), 15000); }();
    xdotool({"windowactivate", "--sync", window});
    return window;
}

QString AuxiliaryCommandsTest::showPreferencesFromTheMenu()
{
    chooseFromStatusMenu(3); // Preferences…, above Errors
    return activated("Preferences");
}

void AuxiliaryCommandsTest::verifyCentred(const QString &window, const char *name)
{
    // Centred again once the window manager has framed it: a moment after it shows.
    const QRect area = workArea().isEmpty() ? screenRect() : workArea();
    QTRY_VERIFY2_WITH_TIMEOUT(centredIn(framedGeometry(window), area),
                              described(framedGeometry(window), area).prepend(QByteArray(name) + ": "), 15000);
}

// Errors from the status menu, Preferences from there with Ctrl+, and Permissions from
// Preferences: Errors and Permissions centred on their first showing. Ctrl+W and Escape close
// them.
void AuxiliaryCommandsTest::openErrorsAndPermissions()
{
    chooseFromStatusMenu(2); // Errors
    const QString errors = activated("Errors");
    verifyCentred(errors, "Errors");
    // Three entries in a window of 560 by 380: the list scrolls.
    QCOMPARE(clientGeometry(errors).size(), QSize(560, 380));
    shoot(QStringLiteral("errors"));

    // Ctrl+, opens Preferences from any window of the application; Permissions opens from
    // Preferences ("Review…", just before Close, which has the focus as the window opens).
    press(errors, "ctrl+comma");
    const QString preferences = activated("Preferences");
    press(preferences, "shift+Tab");
    press(preferences, "space");
    const QString permissions = activated("Permissions");
    verifyCentred(permissions, "Permissions");
    shoot(QStringLiteral("permissions"));
    press(permissions, "ctrl+w");
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed("Permissions").isEmpty(), 10000);
    press(activated("Preferences"), "Escape");
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed("Preferences").isEmpty(), 10000);
    press(activated("Errors"), "Escape");
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed("Errors").isEmpty(), 10000);
}

void AuxiliaryCommandsTest::errorsAndPermissionsOpenCentredAndClose()
{
    openErrorsAndPermissions();
}

void AuxiliaryCommandsTest::aPassingWheelChangesNoSetting()
{
    const QString window = showPreferencesFromTheMenu();
    QTRY_VERIFY_WITH_TIMEOUT(!framedGeometry(window).isEmpty(), 15000);
    // Any write of the settings file (a new file renamed into its folder) is seen.
    QFileSystemWatcher watcher({path("config/lumora")});
    int writes = 0;
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [&] { ++writes; });
    // Showing the window stores its size (once more after its frame is known): that is over
    // once nothing has been written for a second.
    QVERIFY(QTest::qWaitFor(
        [&] {
        const int before = writes;
        QTest::qWait(1000);
        return writes == before;
        },
        30000));
    writes = 0;
    const QJsonObject before = storedSettings(path("config/lumora/defaults.json"));
    QVERIFY(before.contains("QuickTaskBackend"));

    // The pointer passes over the right half of the window, where every pop-up sits, wheeling
    // the page down and up again at each step.
    int width = 0;
    int height = 0;
    for (const QString &line : xdotool({"getwindowgeometry", "--shell", window}).split(QLatin1Char('\n'))) {
        if (line.startsWith("WIDTH="))
            width = line.section(QLatin1Char('='), 1).toInt();
        else if (line.startsWith("HEIGHT="))
            height = line.section(QLatin1Char('='), 1).toInt();
    }
    QStringList sweep;
    for (int x = width / 2; x < width - 20; x += 50) {
        for (int y = 10; y < height - 10; y += 16)
            sweep << "mousemove"
                  << "--window" << window << QString::number(x) << QString::number(y) << "click"
                  << "5"
                  << "click"
                  << "4";
    }
    xdotool(sweep);
    shoot(QStringLiteral("preferences-after-wheel"));
    // Every wheel event has been handled once the window answers a key after them.
    press(window, "Escape");
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed("Preferences").isEmpty(), 10000);
    QCOMPARE(writes, 0);
    QCOMPARE(storedSettings(path("config/lumora/defaults.json")), before);
}

void AuxiliaryCommandsTest::windowFrameQueryAnswersWithPreferences()
{
    int exitCode = -1;
    const QString output =
        run(qEnvironmentVariable("LUMORA_E2E_EDIT"), {"--debug-window-frame", "preferences"}, &exitCode, m_environment);
    QCOMPARE(exitCode, 0);
    const QJsonObject answer = QJsonDocument::fromJson(output.toUtf8()).object();
    QCOMPARE(answer.value("target").toString(), QStringLiteral("preferences"));
    QVERIFY(answer.value("contentFrame").toObject().value("width").toDouble() >= 640);
    QVERIFY(answer.contains("screenVisibleFrame"));
    const QString window = windowNamed("Preferences");
    QVERIFY(!window.isEmpty());
    QCOMPARE(qint64(answer.value("windowNumber").toDouble()), window.toLongLong());
    closeWindow("Preferences");
    QCOMPARE(QDir(path("tmp")).entryList({"lumora-window-frame-*"}, QDir::Files | QDir::System), QStringList());
}

void AuxiliaryCommandsTest::unreadWindowFrameAnswerIsTakenBack()
{
    // The question of a lumora-edit that gave up before the answer came: the answer is
    // written, nobody reads it, and the application takes it back once no lumora-edit can
    // still be waiting for it.
    const QString answer =
        path("tmp/lumora-window-frame-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".json";
    lumora::DistributedNotificationCenter notifications;
    QVERIFY(notifications.post(lumora::AppConstants::debugWindowRequestNotificationName, QString(),
                               {{lumora::DebugWindowRequestKeys::target, QStringLiteral("preferences")},
                                {lumora::DebugWindowRequestKeys::responsePath, answer}}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(answer), 30000);
    closeWindow("Preferences");
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(answer), 60000);
    QCOMPARE(QDir(path("tmp")).entryList({"lumora-window-frame-*"}, QDir::Files | QDir::System), QStringList());
}

void AuxiliaryCommandsTest::quitKeysAskWhileAComposerIsOpen()
{
    // An open quick-task composer would be closed by quitting: Ctrl+Q asks first, in the
    // composer itself as in any window of the application.
    xdotool({"key", "ctrl+alt+j"});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 15000);
    const QString composer = largeWindow();
    QString question;
    const auto asked = [&] { return !(question = windowNamed("Quit Lumora")).isEmpty(); };
    press(composer, "ctrl+q");
    QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
    shoot(QStringLiteral("quit-question"));
    // "Cancel" keeps everything; asked again, "Quit" (the default button) ends the application.
    press(question, "Escape");
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed("Quit Lumora").isEmpty(), 10000);
    QCOMPARE(m_lumora.state(), QProcess::Running);
    press(composer, "ctrl+q");
    QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
    press(question, "Return");
    QTRY_COMPARE_WITH_TIMEOUT(m_lumora.state(), QProcess::NotRunning, 30000);
    QCOMPARE(m_lumora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_lumora.exitCode(), 0);
}

void AuxiliaryCommandsTest::preferencesFitsTheScreenEachTime_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1280x800") << QSize(1280, 800);
    QTest::newRow("1600x1000") << QSize(1600, 1000);
}

void AuxiliaryCommandsTest::preferencesFitsTheScreenEachTime()
{
    QFETCH(QSize, screen);
    OwnDesktop desktop(screen);
    QVERIFY2(desktop.isReady(), desktop.problem().constData());
    // A new user: nothing stored, and so no frame of any window known before Preferences.
    TestHome home;
    prepareHome(home, R"({"EditorIntegrationPromptSuppressed": true})");
    QProcess &lumora = desktop.startLumora(home);
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 30000);
    QCOMPARE(screenRect().size(), screen);

    const QRect area = workArea().isEmpty() ? screenRect() : workArea();
    for (int showing = 1; showing <= 3; ++showing) {
        chooseFromStatusMenu(3); // Preferences…, above Errors
        const QString window = activated("Preferences");
        // Framed, the whole window is on the screen: the title bar was not left out of the
        // height on the first showing, and is not on the later ones.
        QTRY_VERIFY2_WITH_TIMEOUT(
            area.contains(framedGeometry(window)),
            described(framedGeometry(window), area).prepend("showing " + QByteArray::number(showing) + ": "), 15000);
        shoot(QStringLiteral("preferences-showing-%1").arg(showing));
        // Escape closes it, and so does Ctrl+W.
        press(window, showing == 2 ? "ctrl+w" : "Escape");
        QTRY_VERIFY_WITH_TIMEOUT(windowNamed("Preferences").isEmpty(), 10000);
    }
    // The size kept for the next start fits as well.
    const QString stored = QJsonDocument::fromJson(readAll(home.config() + "/lumora/defaults.json"))
                               .object()
                               .value("PreferencesWindowContentSize")
                               .toString();
    QVERIFY2(stored.section(QLatin1Char(','), 1).remove(QLatin1Char('}')).trimmed().toInt() < area.height(),
             qPrintable(stored));
    // On this screen too, Errors and Permissions open centred.
    openErrorsAndPermissions();

    // With nothing running and no composer open, Ctrl+Q quits at once.
    chooseFromStatusMenu(3);
    press(activated("Preferences"), "ctrl+q");
    QTRY_COMPARE_WITH_TIMEOUT(lumora.state(), QProcess::NotRunning, 30000);
    QCOMPARE(lumora.exitCode(), 0);
}

void AuxiliaryCommandsTest::failedSetupIsOfferedAgainAtTheNextStart()
{
    OwnDesktop desktop(QSize(1280, 800));
    QVERIFY2(desktop.isReady(), desktop.problem().constData());
    // root's login shell here is bash (the account decides); its start-up file cannot be
    // written.
    TestHome home;
    prepareHome(home, "{}");
    const QString bashrc = home.home() + "/.bashrc";
    writeAll(bashrc, "export A=1\n");
    QVERIFY(QFile::setPermissions(bashrc, QFile::ReadOwner));
    desktop.startLumora(home);
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 30000);

    // Offered shortly after the start; Install fails and says why, and only that.
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 15000);
    xdotool({"windowactivate", "--sync", largeWindow()});
    xdotool({"key", "Return"}); // Install is the default button
    QString failure;
    QTRY_VERIFY_WITH_TIMEOUT(!(failure = windowNamed("Failed to install editor integration")).isEmpty(), 15000);
    shoot(QStringLiteral("setup-failed"));
    const auto recordedFailure = [&] {
        const QJsonArray log = QJsonDocument::fromJson(readAll(home.data() + "/Lumora/Errors/errors.json")).array();
        for (const QJsonValue &entry : log) {
            if (entry.toObject().value("title").toString() == "Failed to install editor integration.")
                return entry.toObject().value("detail").toString();
        }
        return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!recordedFailure().isEmpty(), 10000);
    QCOMPARE(recordedFailure(), "Could not update the shell configuration file. “" + bashrc + "” is read-only.");
    press(failure, "Return");
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 15000);
    QCOMPARE(readAll(bashrc), QByteArray("export A=1\n"));
    const auto settings = [&] {
        return QJsonDocument::fromJson(readAll(home.config() + "/lumora/defaults.json")).object();
    };
    QVERIFY(!settings().contains("EditorIntegrationPromptSuppressed"));

    // Started again (the file may be writable by now), the application offers it again.
    QProcess &again = desktop.startLumora(home);
    QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 15000);
    QCOMPARE(again.state(), QProcess::Running);
    // The "Cancel" at the bottom left, beside "and don't ask again", stops the offer.
    const QString prompt = largeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!framedGeometry(prompt).isEmpty(), 15000);
    shoot(QStringLiteral("setup-offered-again"));
    const int bottomRowMiddle = clientGeometry(prompt).height() - 24 - 12;
    xdotool({"mousemove", "--window", prompt, "40", QString::number(bottomRowMiddle), "click", "1"});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(settings().value("EditorIntegrationPromptSuppressed").toBool(), 10000);
    QCOMPARE(readAll(bashrc), QByteArray("export A=1\n"));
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

QTEST_MAIN(AuxiliaryCommandsTest)
#include "tst_auxiliarycommands.moc"
