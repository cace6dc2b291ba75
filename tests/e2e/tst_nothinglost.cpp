// SPDX-License-Identifier: MIT
// The real lumora under the faults that used to lose the user's data: long answers copied
// whole, answers that could not be kept whole or are too long to read (never copied as if
// whole), a quick task on a disk that fills up and is freed before the quit, a start that
// fails after the composer closed,
// attachments submitted without a prompt, settings the application cannot read and a hand
// edit saved in place while the application writes a setting. Each row starts a fresh
// application in a home of its own, on this test's session bus and notification server; keys
// and clicks go through XTest (xdotool), the clipboard is read with xclip.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "TrayDesktop.h"
#include "notifications/FakeNotificationServer.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace e2e;

using EndToEnd::clipboardText;
using EndToEnd::readAll;
using EndToEnd::writeAll;

namespace {

const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");

// The 2 MB answer the scenarios "codex-2mb-answer" and "claude-2mb-answer" give: 20000 lines
// of 100 characters.
QString twoMegabyteAnswer()
{
    QString text;
    text.reserve(20000 * 101);
    for (int i = 1; i <= 20000; ++i)
        text += QString::asprintf("%06d ", i) + QString(93, QLatin1Char('x')) + QLatin1Char('\n');
    return text;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

class NothingLostTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void longAnswerIsCopiedWhole_data();
    void longAnswerIsCopiedWhole();
    void answerNotKeptWholeEndsFailedWithoutCopy_data();
    void answerNotKeptWholeEndsFailedWithoutCopy();
    void fullDiskFreedBeforeQuitKeepsTheTaskAndItsError_data();
    void fullDiskFreedBeforeQuitKeepsTheTaskAndItsError();
    void failedStartGivesThePromptBack();
    void attachmentsWithoutAPromptStayInTheComposer();
    void settingsTheApplicationCannotReadAreNeverWritten_data();
    void settingsTheApplicationCannotReadAreNeverWritten();
    void handEditSavedInPlaceWhileASettingIsWrittenIsKept();

private:
    QString path(const QString &relative) const { return m_home->filePath(relative); }
    // A home with a terminal editor configured (so the editor set-up prompt stays away), a
    // recorded shortcut for the quick-task composer and Claude (a fake) as the assistant.
    void prepareHome(const QString &scenario, const QString &backend = QStringLiteral("claude"));
    void startLumora(const QStringList &wrapper = {}, rlim_t fileSizeLimit = 0);
    // Mounts a file system of 1 MB on the folder (made first); false where nothing can be mounted.
    bool mountSmallDisk(const QString &folder);
    // Submits a prompt in a new quick-task composer; the notification of its end is the next one.
    void runQuickTask(const QString &prompt);
    // Opens a quick-task composer and types the text into it once it takes text; true when
    // the text is in the composer.
    bool openComposerWithText(const QString &text);
    // Runs lumora-edit on a new file from `folder` until the editor composer shows.
    void openEditorRequestFrom(const QString &folder);
    int notificationsBefore() const { return int(m_server.calls.size()); }

    std::unique_ptr<QTemporaryDir> m_home;
    QProcessEnvironment m_environment;
    FakeNotificationServer m_server;
    std::unique_ptr<QProcess> m_lumora;
    std::unique_ptr<QProcess> m_edit;
    QString m_mounted;
};

void NothingLostTest::initTestCase()
{
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
}

void NothingLostTest::cleanup()
{
    if (m_edit) {
        m_edit->kill();
        m_edit->waitForFinished(10000);
        m_edit.reset();
    }
    if (m_lumora) {
        m_lumora->terminate();
        m_lumora->waitForFinished(15000);
        if (QTest::currentTestFailed())
            qWarning("lumora said:\n%s", m_lumora->readAllStandardError().constData());
        m_lumora.reset();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered("zq.lumora").value(),
                             15000);
    if (!m_mounted.isEmpty())
        QProcess::execute(QStringLiteral("umount"), {std::exchange(m_mounted, {})});
    m_home.reset();
}

void NothingLostTest::prepareHome(const QString &scenario, const QString &backend)
{
    m_home = std::make_unique<QTemporaryDir>();
    EndToEnd::prepareQuickTaskHome(m_home->path(), backend, &m_environment);
    // Codex names its models in its cache; without one it has no preset to run.
    QVERIFY(QDir().mkpath(path("home/.codex")));
    QVERIFY(QFile::copy(qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR")
                            + "/tests/fixtures/catalogue/codex-models-cache.json",
                        path("home/.codex/models_cache.json")));
    m_environment.insert("FAKE_AGENT_SCENARIO", fixtures + "scenarios/" + scenario);
    m_environment.insert("CODEX_BIN_PATH", fixtures + "fake-assistant");
    m_environment.insert("CLAUDE_BIN_PATH", fixtures + "fake-assistant");
}

void NothingLostTest::startLumora(const QStringList &wrapper, rlim_t fileSizeLimit)
{
    m_lumora = std::make_unique<QProcess>();
    m_lumora->setProcessEnvironment(m_environment);
    m_lumora->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    if (fileSizeLimit > 0) {
        m_lumora->setChildProcessModifier([fileSizeLimit] {
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails as on a full disk
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    const QString app = qEnvironmentVariable("LUMORA_E2E_APP");
    if (wrapper.isEmpty())
        m_lumora->start(app, {});
    else
        m_lumora->start(wrapper.first(), wrapper.mid(1) + QStringList{app});
    QVERIFY(m_lumora->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered("zq.lumora").value(),
                             20000);
}

bool NothingLostTest::mountSmallDisk(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", folder}) != 0)
        return false;
    m_mounted = folder;
    return true;
}

void NothingLostTest::runQuickTask(const QString &prompt)
{
    const int before = notificationsBefore();
    QVERIFY(openComposerWithText(prompt));
    xdotool({"key", "ctrl+Return"});
    QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), before + 1, 60000);
}

bool NothingLostTest::openComposerWithText(const QString &text)
{
    // The bus name is taken before the shortcut is grabbed: on a loaded machine the first
    // press can come before the grab, so the key is pressed again until the composer shows.
    const bool shown = QTest::qWaitFor(
        [] {
        xdotool({"key", "ctrl+alt+j"});
        return QTest::qWaitFor([] { return largeWindowCount() == 1; }, 3000);
        },
        40000);
    if (!shown)
        return false;
    // The composer takes text once its assistant has been checked: typed until it holds it.
    return QTest::qWaitFor(
        [&text] {
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "5", text});
        xdotool({"key", "ctrl+a", "ctrl+c"});
        return QTest::qWaitFor([&text] { return clipboardText() == text; }, 1000);
        },
        40000);
}

void NothingLostTest::openEditorRequestFrom(const QString &folder)
{
    QVERIFY(QDir().mkpath(folder));
    writeAll(folder + "/prompt.md", "Edit me\n");
    m_edit = std::make_unique<QProcess>();
    m_edit->setProcessEnvironment(m_environment);
    m_edit->setWorkingDirectory(folder);
    m_edit->start(qEnvironmentVariable("LUMORA_E2E_EDIT"), {folder + "/prompt.md"});
    QVERIFY(m_edit->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 20000);
}

// ---- answers -------------------------------------------------------------------------------

// A 2 MB answer (Codex: one JSON event line over 1 MiB; Claude: 20000 lines) reaches the
// clipboard whole through the notification's Copy, and the transcript holds it whole.
void NothingLostTest::longAnswerIsCopiedWhole_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("trimmed");
    QTest::newRow("Codex") << "codex"
                           << "codex-2mb-answer"
                           << "Codex task succeeded" << false;
    QTest::newRow("Claude") << "claude"
                            << "claude-2mb-answer"
                            << "Claude task succeeded" << true;
}

void NothingLostTest::longAnswerIsCopiedWhole()
{
    QFETCH(QString, backend);
    QFETCH(QString, scenario);
    QFETCH(QString, summary);
    QFETCH(bool, trimmed);
    prepareHome(scenario, backend);
    startLumora();
    const int before = notificationsBefore();
    QVERIFY(openComposerWithText(QStringLiteral("Write it all out")));
    xdotool({"key", "ctrl+Return"});
    QTRY_COMPARE_WITH_TIMEOUT(m_server.calls.size(), before + 1, 60000);
    QCOMPARE(m_server.calls.last().summary, summary);

    QString expected = twoMegabyteAnswer();
    if (trimmed)
        expected.chop(1);
    Q_EMIT m_server.ActionInvoked(uint(before + 41), QStringLiteral("QuickTaskCopyFinalResponse"));
    QTRY_VERIFY_WITH_TIMEOUT(clipboardText().startsWith(QStringLiteral("000001 ")), 30000);
    const QString copied = clipboardText();
    QCOMPARE(copied.size(), expected.size());
    QVERIFY(copied == expected);
    const QStringList transcripts = QDir(path("data/Lumora/QuickTasks/Transcripts")).entryList(QDir::Files);
    QCOMPARE(transcripts.size(), 1);
    QVERIFY(QString::fromUtf8(readAll(path("data/Lumora/QuickTasks/Transcripts/") + transcripts.first()))
                .contains(expected));
}

// ---- answers that cannot be copied whole ----------------------------------------------------

// The 2 MB answer where it cannot be kept whole: the quick-task folder on a 1 MB file system
// (or, where nothing can be mounted, the application under a 1 MB file-size limit), or over
// the size Copy reads (lowered to 1 MiB for the application). The task ends failed with the
// reason and the place, in the notification and the error log, and its notification offers
// no Copy: a part of the answer is never handed out as the whole.
void NothingLostTest::answerNotKeptWholeEndsFailedWithoutCopy_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full midway") << "disk";
    QTest::newRow("over the read limit") << "limit";
}

void NothingLostTest::answerNotKeptWholeEndsFailedWithoutCopy()
{
    QFETCH(QString, fault);
    prepareHome(QStringLiteral("claude-2mb-answer"));
    const QString quickTasks = path("data/Lumora/QuickTasks");
    QString reason;
    QString place = quickTasks;
    if (fault == QLatin1String("limit")) {
        m_environment.insert("LUMORA_TEST_ANSWER_SIZE_LIMIT", "1048576");
        reason = QStringLiteral("The answer was too long to read");
        place = quickTasks + "/Answers/";
        startLumora();
    } else if (mountSmallDisk(quickTasks)) {
        reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
        startLumora();
    } else {
        reason = QString::fromLocal8Bit(std::strerror(EFBIG));
        startLumora({}, 1024 * 1024);
    }
    runQuickTask(QStringLiteral("Fill the disk"));
    const FakeNotificationServer::Call call = m_server.calls.last();
    QCOMPARE(call.summary, QStringLiteral("Claude task failed"));
    QVERIFY2(call.body.contains(reason), qPrintable(call.body));
    QVERIFY2(!call.actions.contains(QStringLiteral("QuickTaskCopyFinalResponse")), qPrintable(call.actions.join(' ')));

    const QString errors = path("data/Lumora/Errors/errors.json");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(errors).contains("Claude task failed"), 10000);
    const QJsonArray entries = QJsonDocument::fromJson(readAll(errors)).array();
    bool found = false;
    for (const QJsonValue &entry : entries) {
        const QString detail = entry.toObject().value("detail").toString();
        if (entry.toObject().value("title").toString() == QLatin1String("Claude task failed"))
            found = detail.contains(reason) && detail.contains(place);
    }
    QVERIFY2(found, readAll(errors).constData());
}

// ---- a full disk, freed before the quit ------------------------------------------------------

// The whole data folder on a 1 MB file system: the 2 MB answer fills it, so the finished task
// and its error-log entry cannot be written. Space freed (the file system grown), then a
// quit: after a restart the task is listed as failed and the entry is there. A disk that
// stays full does not hold the quit, and the list written before stays readable.
void NothingLostTest::fullDiskFreedBeforeQuitKeepsTheTaskAndItsError_data()
{
    QTest::addColumn<bool>("freed");
    QTest::newRow("space freed") << true;
    QTest::newRow("still full") << false;
}

void NothingLostTest::fullDiskFreedBeforeQuitKeepsTheTaskAndItsError()
{
    QFETCH(bool, freed);
    prepareHome(QStringLiteral("claude-2mb-answer"));
    const QString data = path("data/Lumora");
    if (!mountSmallDisk(data))
        QSKIP("a file system could not be mounted here (needs root)");
    startLumora();
    runQuickTask(QStringLiteral("Fill the disk"));
    QCOMPARE(m_server.calls.last().summary, QStringLiteral("Claude task failed"));
    if (freed)
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,size=16m", data}), 0);

    m_lumora->terminate();
    QVERIFY(m_lumora->waitForFinished(30000));
    QCOMPARE(m_lumora->exitStatus(), QProcess::NormalExit);
    const QString sessions = path("data/Lumora/QuickTasks/sessions.json");
    const QString errors = path("data/Lumora/Errors/errors.json");
    if (!freed) {
        const QJsonArray listed = QJsonDocument::fromJson(readAll(sessions)).array();
        QCOMPARE(listed.size(), 1);
        return;
    }

    startLumora();
    QTRY_VERIFY_WITH_TIMEOUT(readAll(sessions).contains("Fill the disk"), 10000);
    const QJsonArray listed = QJsonDocument::fromJson(readAll(sessions)).array();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().toObject().value("prompt").toString(), QStringLiteral("Fill the disk"));
    QCOMPARE(listed.first().toObject().value("status").toString(), QStringLiteral("failed"));
    QVERIFY2(readAll(errors).contains("Claude task failed"), readAll(errors).constData());
}

// ---- composers -----------------------------------------------------------------------------

// The assistant program is removed between the composer's check and the submit: the start
// fails after the composer closed, and the prompt comes back in a new composer.
void NothingLostTest::failedStartGivesThePromptBack()
{
    prepareHome(QStringLiteral("print-stdout"));
    const QString program = path("bin/claude");
    QVERIFY(QDir().mkpath(path("bin")));
    QVERIFY(QFile::copy(fixtures + "fake-assistant", program));
    m_environment.insert("CLAUDE_BIN_PATH", program);
    startLumora();
    const QString prompt = QStringLiteral("Keep this prompt safe");
    QVERIFY(openComposerWithText(prompt));
    QVERIFY(QFile::remove(program));
    xdotool({"key", "ctrl+Return"});

    QString alert;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(alert = xdotool({"search", "--onlyvisible", "--name", "^Failed to start the Claude task"})).isEmpty(), 30000);
    // On a busy desktop the alert may not have the keyboard yet when Return is pressed: the
    // alert is activated and Return pressed again while it stays.
    const auto alertShown = [] {
        return !xdotool({"search", "--onlyvisible", "--name", "^Failed to start"}).isEmpty();
    };
    for (int attempt = 0; attempt < 3 && alertShown(); ++attempt) {
        xdotool({"windowactivate", "--sync", alert.section('\n', 0, 0)});
        xdotool({"key", "Return"});
        EndToEnd::waitUntil([&] { return !alertShown(); }, 10000);
    }
    QVERIFY(!alertShown());

    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 10000);
    const QString composer = xdotool({"search", "--onlyvisible", "--name", "^Lumora$"}).section('\n', 0, 0);
    QVERIFY(!composer.isEmpty());
    xdotool({"windowactivate", "--sync", composer});
    xdotool({"key", "ctrl+a", "ctrl+c"});
    QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), prompt, 10000);
}

// A file pasted into the quick-task composer and submitted without text: the composer stays
// with its attachment and says so; with a prompt typed after, the task starts with the file.
void NothingLostTest::attachmentsWithoutAPromptStayInTheComposer()
{
    prepareHome(QStringLiteral("print-stdout"));
    const QString notes = path("work/notes.txt");
    writeAll(notes, "notes\n");
    startLumora();
    QVERIFY(openComposerWithText(QStringLiteral("x")));
    xdotool({"key", "ctrl+a", "BackSpace"});
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "text/uri-list", "-i"});
    xclip.write(("file://" + notes + "\r\n").toUtf8());
    xclip.closeWriteChannel();
    QVERIFY(xclip.waitForFinished(10000));
    xdotool({"key", "ctrl+v"});
    xdotool({"key", "ctrl+Return"});
    // The notice is a sheet over the composer; the composer stays.
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 2, 15000);
    xdotool({"key", "Return"});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 1, 15000);
    xdotool({"type", "--delay", "5", "Use the notes"});
    xdotool({"key", "ctrl+Return"});
    QTRY_COMPARE_WITH_TIMEOUT(largeWindowCount(), 0, 15000);
    const QString sessions = path("data/Lumora/QuickTasks/sessions.json");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(sessions).contains("Use the notes"), 15000);
    const QJsonObject session = QJsonDocument::fromJson(readAll(sessions)).array().first().toObject();
    QCOMPARE(session.value("attachments").toArray().size(), 1);
    QCOMPARE(session.value("attachments").toArray().first().toObject().value("path").toString(), notes);
}

// ---- settings ------------------------------------------------------------------------------

// A defaults.json the application cannot read (another owner's, mode 0600) or that is no
// regular file (a device node): after a start and a settings change (the folder of an editor
// request is remembered) it is as it was, and the application said so once.
void NothingLostTest::settingsTheApplicationCannotReadAreNeverWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another owner's, 0600") << "owner";
    QTest::newRow("a device node") << "device";
}

void NothingLostTest::settingsTheApplicationCannotReadAreNeverWritten()
{
    QFETCH(QString, kind);
    prepareHome(QStringLiteral("print-stdout"));
    const QString settings = path("config/lumora/defaults.json");
    const QByteArray native = QFile::encodeName(settings);
    QStringList wrapper;
    if (kind == QLatin1String("owner")) {
        if (isRoot()) {
            // root without its capabilities reads only what its owner may.
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(native.constData(), 0600), 0);
            wrapper = {"setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"};
        } else {
            QCOMPARE(::chmod(native.constData(), 0), 0);
        }
    } else {
        QVERIFY(QFile::remove(settings));
        if (isRoot())
            QCOMPARE(::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)), 0); // as /dev/null
        else
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    }
    struct stat before {};
    QCOMPARE(::lstat(native.constData(), &before), 0);
    const QByteArray bytesBefore = kind == QLatin1String("owner") ? readAll(settings) : QByteArray();

    startLumora(wrapper);
    openEditorRequestFrom(path("project"));
    xdotool({"key", "Escape"});
    QVERIFY(m_edit->waitForFinished(20000));
    QCOMPARE(m_edit->exitCode(), 0);

    struct stat after {};
    QCOMPARE(::lstat(native.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (kind == QLatin1String("owner"))
        QCOMPARE(readAll(settings), bytesBefore);
    QCOMPARE(QDir(path("config/lumora")).entryList({"defaults.json*"}, QDir::AllEntries | QDir::System),
             QStringList{"defaults.json"});

    const QString errors = path("data/Lumora/Errors/errors.json");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(errors).contains("The settings could not be read."), 10000);
    QCOMPARE(readAll(errors).count("The settings could not be read."), 1);
    m_lumora->terminate();
    QVERIFY(m_lumora->waitForFinished(15000));
    QCOMPARE(m_lumora->readAllStandardError().count("writes none until"), 1);
}

// An editor that truncates defaults.json and writes it a second later, while the application
// writes a setting (the folder of an editor request): the edit is kept, and so is the setting.
void NothingLostTest::handEditSavedInPlaceWhileASettingIsWrittenIsKept()
{
    prepareHome(QStringLiteral("print-stdout"));
    startLumora();
    const QString settings = path("config/lumora/defaults.json");
    const QByteArray edited =
        QStringLiteral(R"({"KeyboardShortcut.openScratchComposer": "Ctrl+Alt+K", "QuickTaskBackend": "claude",
        "QuickTaskLastWorkingDirectory": "%1", "HandEdit": "kept"})")
            .arg(path("work"))
            .toUtf8();
    QFile editor(settings);
    QVERIFY(editor.open(QIODevice::WriteOnly | QIODevice::Truncate));
    openEditorRequestFrom(path("project")); // the application writes the folder now
    QTest::qWait(1000);                     // the editor's pause in the middle of its save
    QCOMPARE(editor.write(edited), edited.size());
    editor.close();

    xdotool({"key", "Escape"});
    QVERIFY(m_edit->waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(readAll(settings).contains(path("project").toUtf8()), 15000);
    const QJsonObject stored = QJsonDocument::fromJson(readAll(settings)).object();
    QCOMPARE(stored.value("HandEdit").toString(), QStringLiteral("kept"));
    QCOMPARE(stored.value("KeyboardShortcut.openScratchComposer").toString(), QStringLiteral("Ctrl+Alt+K"));
    QCOMPARE(stored.value("QuickTaskLastWorkingDirectory").toString(), path("project"));
    QCOMPARE(QDir(path("config/lumora")).entryList({"defaults.json.unreadable-*"}), QStringList());
}

QTEST_MAIN(NothingLostTest)
#include "tst_nothinglost.moc"
