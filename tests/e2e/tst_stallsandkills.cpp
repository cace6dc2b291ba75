// SPDX-License-Identifier: MIT
// The real lumora where something stalls or dies under it: an assistant program's own file
// that never ends or never opens, an assistant that does not answer its version check while
// the user types, Lumora killed while an assistant works, a run's helper killed, a session list
// that names a process not of Lumora's, and a second Lumora of the same user on another session
// bus. Each row starts a fresh application in a home of its own on this test's session bus;
// keys go through XTest (xdotool), the clipboard is read with xclip.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "TrayDesktop.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

using EndToEnd::clipboardText;
using EndToEnd::readAll;
using EndToEnd::writeAll;

namespace {

const QString sourceDir = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR");
const QString assistant = sourceDir + QStringLiteral("/tests/fixtures/assistants/hesitant-assistant");

void setClipboardText(const QString &text)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-loops"), QStringLiteral("1")});
    xclip.write(text.toUtf8());
    xclip.closeWriteChannel();
    xclip.waitForFinished(30000);
    // xclip goes on in the background to serve the selection once; this is that once.
    static_cast<void>(QTest::qWaitFor([] { return clipboardText().size() > 0; }, 5000));
}

// Whether the focused composer gives `text` when all of it is selected and copied: it shows
// the text, and takes keys.
bool focusedComposerCopies(const QString &text)
{
    setClipboardText(QStringLiteral("(nothing copied)"));
    xdotool({"key", "ctrl+a", "ctrl+c"});
    return QTest::qWaitFor([&text] { return clipboardText() == text; }, 1000);
}

// Types the text into the focused composer (in place of what it holds) until it holds it:
// the window may take a moment to get the keyboard.
bool typeIntoComposer(const QString &text)
{
    return EndToEnd::waitUntil(
        [&text] {
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "5", text});
        return focusedComposerCopies(text);
        },
        60000);
}

// Whether the process lives (a process that has exited and waits to be reaped does not).
bool processLives(qint64 pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd >= 0 && stat.mid(nameEnd + 2, 1) != "Z";
}

// Field `number` of the process's /proc/<pid>/stat (the fields after the command name).
QByteArray statField(qint64 pid, int number)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(number - 3);
}

qint64 parentOf(qint64 pid)
{
    return statField(pid, 4).toLongLong();
}

QSet<QString> largeWindowIds()
{
    QSet<QString> ids;
    for (const Window &window : lumoraWindows()) {
        if (window.geometry.width() > 64 || window.geometry.height() > 64)
            ids.insert(window.id);
    }
    return ids;
}

} // namespace

class StallsAndKillsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void assistantFileThatBlocksLeavesTheApplicationAnswering_data();
    void assistantFileThatBlocksLeavesTheApplicationAnswering();
    void textTypedWhileTheCheckRunsOutOfTimeIsKept();
    void killedLumoraTakesItsAssistantWithIt_data();
    void killedLumoraTakesItsAssistantWithIt();
    void aRunRecordThatIsNotOursLeavesItsProcessAlone();
    void aSecondLumoraOnAnotherBusLeavesTheFirstsRunAlone();
    void aLockFileThatIsNoFileDoesNotHoldTheStart_data();
    void aLockFileThatIsNoFileDoesNotHoldTheStart();
    void aKilledHelperEndsItsRunAndSaysWhy();

private:
    QString path(const QString &relative) const { return m_home->filePath(relative); }
    void prepareHome(const QString &backend);
    void startLumora();
    // Presses the quick-task shortcut until a composer shows.
    bool openQuickTaskComposer();
    // Submits the prompt in a new quick-task composer and waits until the assistant runs; its
    // process identifier goes to m_assistant.
    void startQuickTask(const QString &prompt);
    // The running session of the stored list, once there is one.
    std::optional<QJsonObject> storedSession() const;
    // Its status; empty while there is none.
    QString storedStatus() const;
    // Waits until the stored session has that status.
    bool waitForStatus(const QString &status, int milliseconds) const;
    // Waits until the session is listed as running, with its process group when asked.
    bool waitUntilListedRunning(bool withProcessGroup) const;

    std::unique_ptr<QTemporaryDir> m_home;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_lumora;
    std::unique_ptr<QProcess> m_edit;
    // A second desktop session's bus and the Lumora started on it.
    std::unique_ptr<QProcess> m_otherBus;
    std::unique_ptr<QProcess> m_second;
    // A process of the test's own, leading its own group.
    std::unique_ptr<QProcess> m_stranger;
    qint64 m_assistant = 0;
};

void StallsAndKillsTest::cleanup()
{
    if (m_edit) {
        m_edit->kill();
        m_edit->waitForFinished(10000);
        m_edit.reset();
    }
    for (std::unique_ptr<QProcess> *lumora : {&m_second, &m_lumora}) {
        if (!*lumora)
            continue;
        if ((*lumora)->state() != QProcess::NotRunning) {
            (*lumora)->terminate();
            if (!(*lumora)->waitForFinished(15000))
                (*lumora)->kill();
        }
        (*lumora)->waitForFinished(15000);
        lumora->reset();
    }
    for (std::unique_ptr<QProcess> *own : {&m_stranger, &m_otherBus}) {
        if (!*own)
            continue;
        (*own)->kill();
        (*own)->waitForFinished(15000);
        own->reset();
    }
    // An assistant a failed row left behind goes, with its group.
    if (m_assistant > 0 && processLives(m_assistant))
        ::kill(-::getpgid(pid_t(m_assistant)), SIGKILL);
    m_assistant = 0;
    QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered("zq.lumora").value(),
                             15000);
    m_home.reset();
}

void StallsAndKillsTest::prepareHome(const QString &backend)
{
    m_home = std::make_unique<QTemporaryDir>();
    EndToEnd::prepareQuickTaskHome(m_home->path(), backend, &m_environment);
    for (const char *folder : {"home/.codex", "home/.config/opencode"})
        QVERIFY(QDir().mkpath(path(QString::fromLatin1(folder))));
    QVERIFY(QFile::copy(sourceDir + "/tests/fixtures/catalogue/codex-models-cache.json",
                        path("home/.codex/models_cache.json")));
    QVERIFY(QFile::copy(sourceDir + "/tests/fixtures/catalogue/opencode.json",
                        path("home/.config/opencode/opencode.json")));
    for (const char *variable : {"CODEX_BIN_PATH", "CLAUDE_BIN_PATH", "OPENCODE_BIN_PATH"})
        m_environment.insert(QString::fromLatin1(variable), assistant);
    m_environment.insert("HESITANT_STARTED", path("started"));
}

void StallsAndKillsTest::startLumora()
{
    m_lumora = std::make_unique<QProcess>();
    m_lumora->setProcessEnvironment(m_environment);
    m_lumora->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_lumora->start(qEnvironmentVariable("LUMORA_E2E_APP"), {});
    QVERIFY(m_lumora->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered("zq.lumora").value(),
                             30000);
}

bool StallsAndKillsTest::openQuickTaskComposer()
{
    // The bus name is taken before the shortcut is grabbed: on a loaded machine the first
    // press can come before the grab, so the key is pressed again until the composer shows.
    return QTest::qWaitFor(
        [] {
        xdotool({"key", "ctrl+alt+j"});
        return QTest::qWaitFor([] { return largeWindowCount() == 1; }, 3000);
        },
        60000);
}

void StallsAndKillsTest::startQuickTask(const QString &prompt)
{
    QVERIFY(openQuickTaskComposer());
    QVERIFY(typeIntoComposer(prompt));
    xdotool({"key", "ctrl+Return"});
    QVERIFY(EndToEnd::waitUntil([&] { return QFile::exists(path("started")); }, 60000));
    m_assistant = readAll(path("started")).trimmed().toLongLong();
    QVERIFY(m_assistant > 0);
}

std::optional<QJsonObject> StallsAndKillsTest::storedSession() const
{
    const QJsonArray sessions = QJsonDocument::fromJson(readAll(path("data/Lumora/QuickTasks/sessions.json"))).array();
    if (sessions.isEmpty())
        return std::nullopt;
    return sessions.first().toObject();
}

QString StallsAndKillsTest::storedStatus() const
{
    const auto session = storedSession();
    return session ? session->value("status").toString() : QString();
}

bool StallsAndKillsTest::waitForStatus(const QString &status, int milliseconds) const
{
    return EndToEnd::waitUntil([&] { return storedStatus() == status; }, milliseconds);
}

bool StallsAndKillsTest::waitUntilListedRunning(bool withProcessGroup) const
{
    return EndToEnd::waitUntil(
        [&] {
        const auto session = storedSession();
        return session && session->value("status").toString() == QLatin1String("running")
            && (!withProcessGroup || session->contains("processGroup"));
        },
        30000);
}

// ---- an assistant's file that blocks -------------------------------------------------------

// The model list of Codex or OpenCode is read from the program's own file in the user's home:
// as a FIFO nobody writes to, or as a link to /dev/zero, it must not stop the application.
// With a quick-task composer open (which reads the model list), an editor request from
// lumora-edit is shown and answered.
void StallsAndKillsTest::assistantFileThatBlocksLeavesTheApplicationAnswering_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fifo");
    const QString codexCache = QStringLiteral("home/.codex/models_cache.json");
    const QString openCodeConfig = QStringLiteral("home/.config/opencode/opencode.json");
    QTest::newRow("Codex models cache, a FIFO") << "codex" << codexCache << true;
    QTest::newRow("Codex models cache, a link to /dev/zero") << "codex" << codexCache << false;
    QTest::newRow("OpenCode configuration, a FIFO") << "opencode" << openCodeConfig << true;
    QTest::newRow("OpenCode configuration, a link to /dev/zero") << "opencode" << openCodeConfig << false;
}

void StallsAndKillsTest::assistantFileThatBlocksLeavesTheApplicationAnswering()
{
    QFETCH(QString, backend);
    QFETCH(QString, file);
    QFETCH(bool, fifo);
    prepareHome(backend);
    QVERIFY(QFile::remove(path(file)));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path(file)).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path(file)));
    startLumora();
    QVERIFY(openQuickTaskComposer());
    const QSet<QString> before = largeWindowIds();

    QVERIFY(QDir().mkpath(path("work/project")));
    writeAll(path("work/project/prompt.md"), "Edit me\n");
    m_edit = std::make_unique<QProcess>();
    m_edit->setProcessEnvironment(m_environment);
    m_edit->setWorkingDirectory(path("work/project"));
    m_edit->start(qEnvironmentVariable("LUMORA_E2E_EDIT"), {path("work/project/prompt.md")});
    QVERIFY(m_edit->waitForStarted());
    QString editor;
    QVERIFY(EndToEnd::waitUntil(
        [&] {
        const QSet<QString> added = largeWindowIds() - before;
        editor = added.isEmpty() ? QString() : *added.begin();
        return !editor.isEmpty();
        },
        60000));
    xdotool({"windowactivate", "--sync", editor});
    xdotool({"key", "ctrl+Return"});
    QVERIFY(EndToEnd::waitUntil([&] { return m_edit->state() == QProcess::NotRunning; }, 60000));
    QCOMPARE(m_edit->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_edit->exitCode(), 0);
    QCOMPARE(readAll(path("work/project/prompt.md")), QByteArray("Edit me\n"));
}

// ---- text typed while the check runs -------------------------------------------------------

// A composer with a usable preset takes typing at once while its assistant is checked; the
// assistants do not answer their version commands, so the check runs out of time and the
// notice replaces the text. The user closes the composer; once the assistant answers again,
// the next composer holds the text, and it goes to the assistant when submitted.
void StallsAndKillsTest::textTypedWhileTheCheckRunsOutOfTimeIsKept()
{
    prepareHome(QStringLiteral("claude"));
    const QString hold = path("version-hold");
    writeAll(hold, "");
    // Each program under its own name, so that the version log tells them apart.
    QVERIFY(QDir().mkpath(path("bin")));
    for (const char *name : {"codex", "claude", "opencode"}) {
        QVERIFY(QFile::link(assistant, path("bin/") + QLatin1String(name)));
        m_environment.insert(QString::fromLatin1(name).toUpper() + QStringLiteral("_BIN_PATH"),
                             path("bin/") + QLatin1String(name));
    }
    const QString versionLog = path("versions");
    m_environment.insert("HESITANT_VERSION_HOLD", hold);
    m_environment.insert("HESITANT_VERSION_LOG", versionLog);
    m_environment.insert("HESITANT_PROMPT", path("prompt.txt"));
    // A check asks the three programs in turn, OpenCode last: the check is over once every
    // OpenCode version command it started has ended.
    const auto openCodeChecks = [&] {
        QList<qint64> pids;
        for (const QByteArray &line : readAll(versionLog).split('\n')) {
            if (line.startsWith("opencode "))
                pids.append(line.mid(9).toLongLong());
        }
        return pids;
    };
    const auto checksOver = [&](qsizetype before) {
        const QList<qint64> pids = openCodeChecks();
        return pids.size() > before && std::none_of(pids.begin(), pids.end(), processLives);
    };
    startLumora();
    QVERIFY(EndToEnd::waitUntil([&] { return checksOver(0); }, 120000)); // the launch's own check
    const qsizetype before = openCodeChecks().size();
    QVERIFY(openQuickTaskComposer());
    const QString text = QStringLiteral("Typed while the check ran");
    QVERIFY2(typeIntoComposer(text), "the composer took no typing while its assistant was checked");

    // The check runs out of time: the notice covers the text, which can no longer be copied.
    QVERIFY(EndToEnd::waitUntil([&] { return checksOver(before); }, 120000));
    QVERIFY(EndToEnd::waitUntil([&] { return !focusedComposerCopies(text); }, 30000));
    xdotool({"key", "Escape"});
    QVERIFY(EndToEnd::waitUntil([] { return largeWindowCount() == 0; }, 30000));

    QVERIFY(QFile::remove(hold));
    QVERIFY(openQuickTaskComposer());
    QVERIFY(EndToEnd::waitUntil([&] { return focusedComposerCopies(text); }, 60000));
    xdotool({"key", "ctrl+Return"});
    QVERIFY(EndToEnd::waitUntil([&] { return QFile::exists(path("prompt.txt")); }, 60000));
    QCOMPARE(QString::fromUtf8(readAll(path("prompt.txt"))), text);
}

// ---- Lumora killed while an assistant works ------------------------------------------------

// A quick task whose assistant works silently for 30 s before it writes a marker file.
// Lumora is killed with SIGKILL: the assistant's process group ends with it, so the marker is
// never written, and the restarted Lumora lists the task as stopped. When whatever stands
// between Lumora and the assistant cannot act (it is held stopped), the restarted Lumora ends
// the group itself before it marks the task stopped.
void StallsAndKillsTest::killedLumoraTakesItsAssistantWithIt_data()
{
    QTest::addColumn<bool>("holdSupervisor");
    QTest::newRow("Lumora alone") << false;
    QTest::newRow("Lumora, its runs' supervisor held stopped") << true;
}

void StallsAndKillsTest::killedLumoraTakesItsAssistantWithIt()
{
    QFETCH(bool, holdSupervisor);
    prepareHome(QStringLiteral("claude"));
    const QString marker = path("marker");
    m_environment.insert("HESITANT_MARKER", marker);
    startLumora();
    startQuickTask(QStringLiteral("Work quietly"));
    if (QTest::currentTestFailed())
        return;
    // Listed as running, with what a later Lumora needs to find the run.
    QVERIFY(waitUntilListedRunning(holdSupervisor));

    const qint64 parent = parentOf(m_assistant);
    if (holdSupervisor && parent != m_lumora->processId())
        QCOMPARE(::kill(pid_t(parent), SIGSTOP), 0);
    m_lumora->kill();
    QVERIFY(m_lumora->waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered("zq.lumora").value(),
                             15000);
    startLumora();

    QVERIFY2(EndToEnd::waitUntil([&] { return !processLives(m_assistant); }, 120000),
             "the assistant outlived the killed Lumora");
    QVERIFY2(!QFile::exists(marker), "the assistant went on working after Lumora was killed");
    QVERIFY(waitForStatus(QStringLiteral("cancelled"), 30000));
}

// ---- runs that are not this Lumora's ---------------------------------------------------------

// The session list (edited by hand, or damaged) names as a run left running a process that is
// no run helper of Lumora's, one of this test's that leads its own group. The restarted Lumora
// lists the task as stopped and leaves the process and its group alone.
void StallsAndKillsTest::aRunRecordThatIsNotOursLeavesItsProcessAlone()
{
    prepareHome(QStringLiteral("claude"));
    m_stranger = std::make_unique<QProcess>();
    m_stranger->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_stranger->start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(m_stranger->waitForStarted());
    const qint64 stranger = m_stranger->processId();
    QCOMPARE(statField(stranger, 5).toLongLong(), stranger); // it leads its group
    const QJsonObject group{
        {"identifier", stranger},
        {"leaderStartTime", statField(stranger, 22).toLongLong()},
        {"bootIdentifier", QString::fromLatin1(readAll("/proc/sys/kernel/random/boot_id").trimmed())}};
    const QJsonObject session{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                              {"backend", "claude"},
                              {"prompt", "Left running"},
                              {"workingDirectory", path("work")},
                              {"attachments", QJsonArray()},
                              {"startedAt", "2025-01-01T00:00:00Z"},
                              {"status", "running"},
                              {"processGroup", group}};
    QVERIFY(QDir().mkpath(path("data/Lumora/QuickTasks")));
    writeAll(path("data/Lumora/QuickTasks/sessions.json"), QJsonDocument(QJsonArray{session}).toJson());

    startLumora();
    QVERIFY(waitForStatus(QStringLiteral("cancelled"), 60000));
    // Once Lumora has quit, a signal it had sent would have landed long since.
    m_lumora->terminate();
    QVERIFY(m_lumora->waitForFinished(60000));
    QVERIFY2(processLives(stranger), "Lumora killed a process group that was not its run's");
    QCOMPARE(m_stranger->state(), QProcess::Running);
}

// Two desktop sessions of one user: a second Lumora on another session bus, with the same home,
// starts while the first one's quick task runs. It says that Lumora already runs and goes; the
// first one's task goes on and ends with its answer.
void StallsAndKillsTest::aSecondLumoraOnAnotherBusLeavesTheFirstsRunAlone()
{
    prepareHome(QStringLiteral("claude"));
    const QString hold = path("hold");
    writeAll(hold, "");
    m_environment.insert("HESITANT_HOLD", hold);
    startLumora();
    startQuickTask(QStringLiteral("Answer when let"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitUntilListedRunning(true));

    m_otherBus = std::make_unique<QProcess>();
    m_otherBus->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + sourceDir + QStringLiteral("/tests/support/session-bus.conf"),
                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(m_otherBus->waitForStarted());
    QVERIFY(EndToEnd::waitUntil([&] { return m_otherBus->canReadLine(); }, 60000));
    const QString otherAddress = QString::fromUtf8(m_otherBus->readLine()).trimmed();
    QVERIFY(!otherAddress.isEmpty());
    m_second = std::make_unique<QProcess>();
    QProcessEnvironment otherSession = m_environment;
    otherSession.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), otherAddress);
    m_second->setProcessEnvironment(otherSession);
    m_second->start(qEnvironmentVariable("LUMORA_E2E_APP"), {});
    QVERIFY(m_second->waitForStarted());
    // Either it gives way, or it has done with the runs it found recorded.
    QVERIFY(EndToEnd::waitUntil(
        [&] {
        return m_second->state() == QProcess::NotRunning || !processLives(m_assistant)
            || storedStatus() != QLatin1String("running");
        },
        120000));
    QVERIFY2(processLives(m_assistant), "the second Lumora ended the first one's run");
    QCOMPARE(m_second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_second->exitCode(), 0);
    const QString said = QString::fromUtf8(m_second->readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("already running")), qPrintable(said));

    QVERIFY(QFile::remove(hold));
    QVERIFY(EndToEnd::waitUntil([&] { return !storedStatus().isEmpty() && storedStatus() != QLatin1String("running"); },
                                60000));
    QCOMPARE(storedStatus(), QStringLiteral("succeeded"));
    QCOMPARE(storedSession()->value("finalResponse").toString(), QStringLiteral("Done."));
}

// The data folder is the user's: in the place of the lock file there may stand something that
// is no file. Lumora starts all the same (its quick-task shortcut answers), and leaves it as it
// was.
void StallsAndKillsTest::aLockFileThatIsNoFileDoesNotHoldTheStart_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("a FIFO") << true;
    QTest::newRow("a link to /dev/zero") << false;
}

void StallsAndKillsTest::aLockFileThatIsNoFileDoesNotHoldTheStart()
{
    QFETCH(bool, fifo);
    prepareHome(QStringLiteral("claude"));
    QVERIFY(QDir().mkpath(path("data/Lumora")));
    const QString lock = path("data/Lumora/.instance.lock");
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), lock));
    startLumora();
    QVERIFY(openQuickTaskComposer());
    const QFileInfo after(lock);
    QCOMPARE(after.isSymLink(), !fifo);
    if (fifo)
        QVERIFY(!after.isFile() && after.exists());
}

// ---- the run's helper killed ---------------------------------------------------------------

// The helper that leads a quick task's process group is killed (kill -9) while its assistant
// works silently: Lumora ends the assistant itself (it never writes its marker), and the task
// fails with a reason that says the run was ended unexpectedly.
void StallsAndKillsTest::aKilledHelperEndsItsRunAndSaysWhy()
{
    prepareHome(QStringLiteral("claude"));
    const QString marker = path("marker");
    m_environment.insert("HESITANT_MARKER", marker);
    startLumora();
    startQuickTask(QStringLiteral("Work quietly"));
    if (QTest::currentTestFailed())
        return;
    const qint64 helper = parentOf(m_assistant);
    QCOMPARE(QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(helper)).symLinkTarget()).fileName(),
             QStringLiteral("lumora-supervisor"));
    QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);

    QVERIFY2(EndToEnd::waitUntil([&] { return !processLives(m_assistant); }, 120000),
             "the assistant outlived its helper");
    QVERIFY2(!QFile::exists(marker), "the assistant went on working after its helper was killed");
    QVERIFY(waitForStatus(QStringLiteral("failed"), 60000));
    const QString reason = QStringLiteral("The run was ended unexpectedly: its helper process (lumora-supervisor) was "
                                          "killed.");
    QVERIFY(EndToEnd::waitUntil(
        [&] { return readAll(path("data/Lumora/Errors/errors.json")).contains(reason.toUtf8()); }, 60000));
}

QTEST_MAIN(StallsAndKillsTest)
#include "tst_stallsandkills.moc"
