// SPDX-License-Identifier: MIT
// Quick tasks run for real: fake assistant programs (tests/fixtures/quicktasks) in their own
// process groups, output read as it arrives, sessions, transcripts and raw logs on disk.
#include "agents/AppSettings.h"
#include "agents/AssistantOutput.h"
#include "agents/ChildSpawn.h"
#include "agents/ProcessPipe.h"
#include "agents/QuickTaskError.h"
#include "agents/ProcessGroupTask.h"
#include "agents/QuickTaskManager.h"
#include "agents/RunProcessGroup.h"
#include "agents/ScratchAttachmentImportStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/UserDefaults.h"
#include "../support/FileSizeLimit.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/resource.h>
#include <QTimeZone>

#include <csignal>
#include <unistd.h>

using namespace lumora;
using lumora::test::FileSizeLimit;

namespace {

// Drives QuickTaskManager end to end against a fake assistant program: each test points the
// backends' binary variables at the fixture script, picks its behaviour through FAKE_AGENT_*
// variables, starts a task and then inspects the session in memory, the stored list, the
// transcript, the raw log and the answer file. init() wipes the store and builds a fresh manager
// whose signals fill m_errors, m_finished and m_changes; cleanup() stops every run before the
// manager goes. QTRY macros spin the event loop while polling, so the manager's asynchronous work
// proceeds while a test waits.
const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");

QString scenario(const QString &name)
{
    // The full path returned here is what FAKE_AGENT_SCENARIO receives.
    return fixtures + QStringLiteral("scenarios/") + name;
}

QString readText(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty string, which the QTRY checks treat as not
    // written yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool processExists(pid_t pid)
{
    // Signal 0 sends nothing and only tests existence and permission; a zombie that has not been
    // reaped still counts as existing.
    return ::kill(pid, 0) == 0;
}

// Waits for a start and gives its session, or throws what the start threw.
QuickTaskSession startNow(QFuture<QuickTaskSession> started)
{
    // QTRY_VERIFY_WITH_TIMEOUT returns on failure, which is only allowed in a void function, hence
    // the immediately called lambda; it spins the event loop for up to 15 s so the start can
    // complete.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 15000); }();
    // waitForFinished rethrows an exception stored in the future, which is how refusedStarts and
    // failedSpawnLeavesNothingBehind see QuickTaskError and ProcessLaunchError.
    started.waitForFinished();
    return started.result();
}

// One errorRecorded emission, kept so tests can count the reports and inspect their wording.
struct ErrorRecord {
    QString title;
    QString detail;
    QString source;
};

} // namespace

class QuickTaskManagerTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void outputOfEachAssistant_data();
    void outputOfEachAssistant();
    void codexThreadEventWithoutIdentifierClearsIt();
    void codexFailureEventsGiveTheReason_data();
    void codexFailureEventsGiveTheReason();
    void openCodeDiagnosticsAreCleanedInTheTranscriptOnly();
    void longAnswerIsWholeOnDiskAndShortInTheList_data();
    void longAnswerIsWholeOnDiskAndShortInTheList();
    void lineOverTheLimitFailsTheRunAndNamesTheRawLog();
    void answerOverTheReadLimitFailsTheRun_data();
    void answerOverTheReadLimitFailsTheRun();
    void outputThatCannotBeWrittenFailsTheRun();
    void listThatCouldNotBeWrittenIsWrittenOnceTheDiskTakesIt_data();
    void listThatCouldNotBeWrittenIsWrittenOnceTheDiskTakesIt();
    void startWritesHeaderSessionAndRunsInWorkingDirectory();
    void completionStatusAndFooter_data();
    void completionStatusAndFooter();
    void stopEscalatesToKillAndNoGroupMemberSurvives();
    void backgroundChildHoldingThePipesDoesNotHangCompletion();
    void stopAfterExitReachesWhatHoldsThePipes();
    void terminationStopsEveryRun();
    void finishedRunsLeaveNoDescriptorsOpen();
    void theComposersCheckIsTheStartsCheck();
    void firstUseBeforeCodexNamedItsModelsHeals();
    void refusedStarts_data();
    void refusedStarts();
    void failedSpawnLeavesNothingBehind();
    void listOrderAndStoredOrder();
    void dismissAndClearRemoveFilesAndOnlyUnreferencedCopies();
    void relaunchMarksRunningSessionsCancelled();
    void relaunchEndsTheRecordedGroupOnlyWhileItIsTheSame_data();
    void relaunchEndsTheRecordedGroupOnlyWhileItIsTheSame();
    void aRecordedGroupIsKilledOnlyWhenItsLeaderIsOurHelper_data();
    void aRecordedGroupIsKilledOnlyWhenItsLeaderIsOurHelper();
    void aListAskedForIsWrittenBeforeTheManagerGoes();
    void unreadableSessionListIsKeptAsideAndReported();

private:
    // Starts a task with the preset pair Model-X/high, waits up to 15 s until the session stops
    // running, and returns the session as the manager then holds it.
    QuickTaskSession runToEnd(QuickTaskCLIBackend backend, const QString &scenarioName,
                              const QString &prompt = QStringLiteral("Do it"),
                              const QList<ScratchAttachment> &attachments = {});
    // Returns the transcript text between the header's Transcript heading and the final "\nStatus:
    // " footer.
    QString transcriptBody(const QUuid &id) const;
    // The list as stored once the manager's writes are done.
    QList<QuickTaskSession> storedSessions() const;

    // Temporary root entered once in initTestCase; the working directory, the pid file and other
    // test files are made under it.
    lumora::test::TestHome m_root;
    QString m_workingDirectory;
    std::unique_ptr<QuickTaskManager> m_manager;
    QList<ErrorRecord> m_errors;
    // taskFinished: the session and the reason given.
    QList<std::pair<QuickTaskSession, std::optional<QString>>> m_finished;
    // Count of sessionsChanged emissions since init(); tests compare it to see whether a change
    // was announced.
    int m_changes = 0;
};

void QuickTaskManagerTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    // Fixes SHELL to /bin/sh for every run, independent of the shell of whoever runs the tests.
    qputenv("SHELL", "/bin/sh");
    // All three backends resolve to the same fake program; the scenario, not the binary, decides
    // the output.
    for (const char *variable : {"CODEX_BIN_PATH", "CLAUDE_BIN_PATH", "OPENCODE_BIN_PATH"})
        qputenv(variable, QFile::encodeName(fixtures + QStringLiteral("fake-assistant")));
    m_workingDirectory = m_root.filePath("work");
    QDir().mkpath(m_workingDirectory);
}

void QuickTaskManagerTest::init()
{
    // Every test starts from an empty store: the whole base directory is removed and the
    // quick-task folders recreated before the manager is built.
    QDir(FileStore::baseDirectory()).removeRecursively();
    QuickTaskStore::ensureDirectoriesExist();
    // The last working directory is the folder each start runs in, as
    // startWritesHeaderSessionAndRunsInWorkingDirectory checks through the cwd= record.
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskLastWorkingDirectory"), m_workingDirectory);
    UserDefaults::standard().remove(QStringLiteral("CompletionNotificationsEnabled"));
    // Variables set by one test are cleared so no scenario, exit code or output leaks into the
    // next.
    qunsetenv("FAKE_AGENT_RECORD");
    qunsetenv("FAKE_AGENT_SCENARIO");
    qunsetenv("FAKE_AGENT_EXIT");
    qunsetenv("FAKE_AGENT_STDERR_LINES");
    qunsetenv("FAKE_AGENT_STDOUT");
    // The fake program writes process ids here; tests split the content on spaces, the leader
    // first and then a background child.
    qputenv("FAKE_AGENT_PIDS", QFile::encodeName(m_root.filePath("pids")));
    // Restores the normal answer size limit after answerOverTheReadLimitFailsTheRun lowered it.
    qunsetenv(QuickTaskStore::testAnswerSizeLimitVariable);
    // The manager is created after the environment is set, and its signals are connected before
    // any test call so no emission is missed.
    m_manager = std::make_unique<QuickTaskManager>();
    m_errors.clear();
    m_finished.clear();
    m_changes = 0;
    connect(m_manager.get(), &QuickTaskManager::errorRecorded, this,
            [this](const QString &title, const QString &detail, const QString &source) {
        m_errors.append({title, detail, source});
    });
    connect(m_manager.get(), &QuickTaskManager::taskFinished, this,
            [this](const QuickTaskSession &session, const std::optional<QString> &reason) {
        m_finished.append({session, reason});
    });
    connect(m_manager.get(), &QuickTaskManager::sessionsChanged, this, [this] { ++m_changes; });
}

QList<QuickTaskSession> QuickTaskManagerTest::storedSessions() const
{
    // Writes are handed to a writer thread, so they are drained first; reading before that could
    // return an older list.
    m_manager->finishWrites();
    return QuickTaskStore::loadSessions();
}

void QuickTaskManagerTest::cleanup()
{
    // Stops runs a test left behind before the manager is destroyed; tests that reset the manager
    // call init() again so this has an object to use.
    m_manager->stopAllTasksForTermination();
    m_manager.reset();
}

QuickTaskSession QuickTaskManagerTest::runToEnd(QuickTaskCLIBackend backend, const QString &scenarioName,
                                                const QString &prompt, const QList<ScratchAttachment> &attachments)
{
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(scenario(scenarioName)));
    // startNow rethrows a refused start, which then fails the calling test with that exception.
    const QuickTaskSession started = startNow(m_manager->startTask(
        prompt, std::nullopt, attachments, {QStringLiteral("Model-X"), QStringLiteral("high")}, backend));
    // started is a copy taken at start, so the finished state is read from the manager's own
    // session instead.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!m_manager->session(started.id)->isRunning(), 15000); }();
    return *m_manager->session(started.id);
}

QString QuickTaskManagerTest::transcriptBody(const QUuid &id) const
{
    const QString text = readText(QuickTaskStore::transcriptURL(id));
    const QString marker = QStringLiteral("Transcript\n----------\n");
    // Example: for "...Transcript\n----------\nok\n\nStatus: Succeeded", start falls just after
    // the underline and end at the newline before Status, giving "ok\n".
    const qsizetype start = text.indexOf(marker) + marker.size();
    // lastIndexOf, so a "Status: " line inside the assistant's output does not cut the body short.
    const qsizetype end = text.lastIndexOf(QStringLiteral("\nStatus: "));
    return text.mid(start, end - start);
}

// Builds a session as if loaded from disk: the prompt encodes the minute ("s3" for minute 3), the
// start is 10:MM UTC on a fixed day, and only non-running sessions get a finishedAt 30 s after the
// start, so minute order is start order.
static QuickTaskSession storedSession(QuickTaskSession::Status status, int startedMinute,
                                      const QList<ScratchAttachment> &attachments = {})
{
    QuickTaskSession session;
    session.id = QUuid::createUuid();
    session.prompt = QStringLiteral("s%1").arg(startedMinute);
    session.workingDirectory = QStringLiteral("/w");
    // The minute must stay below 60 for QTime to be valid; callers pass 0 to 3.
    session.startedAt = QDateTime(QDate(2026, 1, 1), QTime(10, startedMinute), QTimeZone::utc());
    session.status = status;
    session.attachments = attachments;
    if (status != QuickTaskSession::Status::Running)
        session.finishedAt = session.startedAt.addSecs(30);
    return session;
}

// Keeps the lines that start with prefix when keep is true, otherwise those that do not; a text
// ending in a newline splits into a final empty line, which the "not" case keeps, so after join a
// body ending in "\n" still matches.
static QStringList linesWithPrefix(const QString &text, const QString &prefix, bool keep)
{
    QStringList result;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix) == keep)
            result.append(line);
    }
    return result;
}

// Columns: backend and scenario, the transcript body without its stderr lines, the stderr lines in
// order, the raw stdout lines, the expected answer and thread id (a null QVariant for none), and
// the exit code.
void QuickTaskManagerTest::outputOfEachAssistant_data()
{
    QTest::addColumn<QuickTaskCLIBackend>("backend");
    QTest::addColumn<QString>("scenarioName");
    QTest::addColumn<QString>("stdoutTranscript"); // the body without its "stderr: " lines
    QTest::addColumn<QStringList>("stderrLines");
    QTest::addColumn<QStringList>("stdoutRawLines");
    QTest::addColumn<QVariant>("finalResponse");
    QTest::addColumn<QVariant>("threadID");
    QTest::addColumn<int>("exitStatus");

    // JSON lines: the thread id and each non-empty agent_message reach the transcript and the last
    // message becomes the answer, while the non-JSON line, the event without a type, the reasoning
    // item and the empty message stay out of the transcript yet remain in the raw log.
    QTest::newRow("codex JSON lines")
        << QuickTaskCLIBackend::Codex << "codex-events"
        << QStringLiteral("Thread: 0199-thread\n\nFirst look.\n\nFinal answer: caf\u00e9\nsecond line\n")
        << QStringList{"warning: slow network"}
        << QStringList{R"({"type":"thread.started","thread_id":"0199-thread"})",
                       "Reading prompt from stdin...",
                       R"({"thread_id":"no type"})",
                       R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})",
                       R"({"type":"item.completed","item":{"type":"agent_message","text":""}})",
                       R"({"type":"item.completed","item":{"type":"agent_message","text":"First look."}})",
                       R"({"type":"item.completed","item":{"type":"agent_message","text":"Final answer: caf\u00e9\nsecond line"}})",
                       R"({"type":"turn.completed","usage":{"input_tokens":5}})"}
        << QVariant(QStringLiteral("Final answer: caf\u00e9\nsecond line")) << QVariant("0199-thread") << 0;

    // Plain text: every stdout line reaches the transcript as is, leading spaces included; the
    // answer is the whole output without the final newline, and the raw log gains a newline after
    // the last line.
    QTest::newRow("claude text, split line, no final newline")
        << QuickTaskCLIBackend::Claude << "claude-text"
        << QStringLiteral("First paragraph.\nSecond paragraph.\n   indented\nno newline at the end\n")
        << QStringList{"stderr one", "stderr two"}
        << QStringList{"First paragraph.", "Second paragraph.", "   indented", "no newline at the end"}
        << QVariant(QStringLiteral("First paragraph.\nSecond paragraph.\n   indented\nno newline at the end"))
        << QVariant() << 3;

    // Escapes and think tags are expected removed from transcript and answer: lines holding only
    // tags vanish while text between tags stays, and "prog\rress" becomes "progress"; the raw log
    // keeps the bytes unchanged.
    QTest::newRow("opencode escapes, carriage returns, think tags")
        << QuickTaskCLIBackend::OpenCode << "opencode-text"
        << QStringLiteral("> build\nweighing options\nAnswer:\nUse make.\nprogress\n") << QStringList{}
        << QStringList{"\x1b[1;32m> build\x1b[0m",
                       "<think>",
                       "weighing options",
                       "</think>",
                       "\x1b[2m<think></think>\x1b[0m",
                       "Answer:",
                       "\x1b[0mUse \x1b[1mmake\x1b[0m.",
                       "prog\rress"}
        << QVariant(QStringLiteral("> build\nweighing options\nAnswer:\nUse make.\nprogress")) << QVariant() << 0;

    // Bytes that are no UTF-8 are replaced, not dropped with their line.
    QTest::newRow("invalid UTF-8") << QuickTaskCLIBackend::Claude << "invalid-utf8"
                                   << QStringLiteral("good one\nbad \uFFFD\uFFFD bytes\ngood two\n")
                                   << QStringList{"\uFFFD tail"}
                                   << QStringList{"good one", "bad \uFFFD\uFFFD bytes", "good two"}
                                   << QVariant(QStringLiteral("good one\nbad \uFFFD\uFFFD bytes\ngood two"))
                                   << QVariant() << 0;
}

void QuickTaskManagerTest::outputOfEachAssistant()
{
    QFETCH(QuickTaskCLIBackend, backend);
    QFETCH(QString, scenarioName);
    QFETCH(QString, stdoutTranscript);
    QFETCH(QStringList, stderrLines);
    QFETCH(QStringList, stdoutRawLines);
    QFETCH(QVariant, finalResponse);
    QFETCH(QVariant, threadID);
    QFETCH(int, exitStatus);

    // One run per row feeds three checks: the session fields, the transcript body and the raw log.
    const QuickTaskSession done = runToEnd(backend, scenarioName);
    QCOMPARE(done.exitStatus, std::optional<qint32>(exitStatus));
    QCOMPARE(done.finalResponse, finalResponse.isNull() ? std::nullopt : std::optional(finalResponse.toString()));
    QCOMPARE(done.threadID, threadID.isNull() ? std::nullopt : std::optional(threadID.toString()));

    const QString body = transcriptBody(done.id);
    // Stdout and stderr lines are compared as two groups, so only the order within each stream is
    // asserted, not how the two interleave.
    QCOMPARE(linesWithPrefix(body, QStringLiteral("stderr: "), false).join(QLatin1Char('\n')), stdoutTranscript);
    QStringList expectedStderr;
    for (const QString &line : stderrLines)
        expectedStderr.append(QStringLiteral("stderr: ") + line);
    QCOMPARE(linesWithPrefix(body, QStringLiteral("stderr: "), true), expectedStderr);

    // Raw log lines carry a stream tag, "[stdout] " or "[stderr] "; each group is filtered and
    // compared in order.
    const QString raw = readText(QuickTaskStore::rawLogURL(done.id));
    QStringList expectedRaw;
    for (const QString &line : stdoutRawLines)
        expectedRaw.append(QStringLiteral("[stdout] ") + line);
    QCOMPARE(linesWithPrefix(raw, QStringLiteral("[stdout] "), true), expectedRaw);
    QStringList rawStderr;
    for (const QString &line : stderrLines)
        rawStderr.append(QStringLiteral("[stderr] ") + line);
    QCOMPARE(linesWithPrefix(raw, QStringLiteral("[stderr] "), true), rawStderr);
    // Even when the program's last line has no newline, the raw log is expected to end with one.
    QVERIFY(raw.endsWith(QLatin1Char('\n')));

    // The stored list holds the finished session as it is in memory.
    const QList<QuickTaskSession> stored = storedSessions();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().finalResponse, done.finalResponse);
    QCOMPARE(stored.first().status, done.status);
}

void QuickTaskManagerTest::codexThreadEventWithoutIdentifierClearsIt()
{
    // The scenario's later thread event carries no id; it is expected to clear the thread id while
    // the transcript keeps the first "Thread:" line.
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Codex, QStringLiteral("codex-thread-cleared"));
    QCOMPARE(done.threadID, std::nullopt);
    QCOMPARE(done.finalResponse, std::optional(QStringLiteral("ok")));
    QCOMPARE(transcriptBody(done.id), QStringLiteral("Thread: first\n\nok\n"));
    // With no thread id the encoded list omits the key entirely rather than storing a null.
    QVERIFY(!QuickTaskStore::encodeSessions({done}).contains("threadID"));
}

void QuickTaskManagerTest::codexFailureEventsGiveTheReason_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("reason");         // the reason reported; empty: none
    QTest::addColumn<QStringList>("transcript"); // the "Error: " lines of the transcript
    // retry is a transient error event; unauthorized and failedTurn carry the same message in two
    // shapes, a top-level error event and a turn.failed with a nested error object.
    const QString retry = QStringLiteral(R"({"type":"error","message":"stream disconnected, retrying 1/5"})");
    const QString unauthorized =
        QStringLiteral(R"({"type":"error","message":"unexpected status 401 Unauthorized: Missing bearer"})");
    const QString failedTurn = QStringLiteral(
        R"({"type":"turn.failed","error":{"message":"unexpected status 401 Unauthorized: Missing bearer"}})");
    const QString reason = QStringLiteral("unexpected status 401 Unauthorized: Missing bearer");
    QTest::newRow("error only") << unauthorized << reason << QStringList{"Error: " + reason};
    QTest::newRow("turn.failed only") << failedTurn << reason << QStringList{"Error: " + reason};
    // Each error event gets its own "Error: " line in the transcript, and the reported reason
    // equals the turn.failed message.
    QTest::newRow("both, the turn's failure wins")
        << QStringList{retry, unauthorized, failedTurn}.join('\n') << reason
        << QStringList{"Error: stream disconnected, retrying 1/5", "Error: " + reason};
    // With no error event the run is still expected to fail, but with no reason given.
    QTest::newRow("none") << QStringLiteral(R"({"type":"turn.started"})") << QString() << QStringList{};
}

void QuickTaskManagerTest::codexFailureEventsGiveTheReason()
{
    QFETCH(QString, events);
    QFETCH(QString, reason);
    QFETCH(QStringList, transcript);
    // FAKE_AGENT_STDOUT holds the event lines the fixture prints; it is unset right after the run
    // so later tests do not see it.
    qputenv("FAKE_AGENT_STDOUT", events.toUtf8());
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Codex, QStringLiteral("codex-failure"));
    qunsetenv("FAKE_AGENT_STDOUT");
    QCOMPARE(done.status, QuickTaskSession::Status::Failed);
    QCOMPARE(m_finished.size(), 1);
    QCOMPARE(m_finished.first().first.id, done.id);
    QCOMPARE(m_finished.first().second, reason.isEmpty() ? std::nullopt : std::optional(reason));
    QCOMPARE(linesWithPrefix(transcriptBody(done.id), QStringLiteral("Error: "), true), transcript);
}

void QuickTaskManagerTest::openCodeDiagnosticsAreCleanedInTheTranscriptOnly()
{
    // Colour escapes in stderr are expected stripped in the transcript only; the raw log keeps
    // them byte for byte.
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::OpenCode, QStringLiteral("opencode-coloured-stderr"));
    QCOMPARE(done.finalResponse, std::optional(QStringLiteral("Answer")));
    QCOMPARE(linesWithPrefix(transcriptBody(done.id), QStringLiteral("stderr: "), true),
             QStringList{"stderr: Error: Model not found"});
    QVERIFY(readText(QuickTaskStore::rawLogURL(done.id))
                .contains(QStringLiteral("[stderr] \x1b[91m\x1b[1mError: \x1b[0mModel not found\x1b[0m\n")));
}

// A long answer (a Codex answer is one JSON line) is read whole: the transcript and a file of
// its own beside it hold all of it, while the list keeps its end, marked as cut.
void QuickTaskManagerTest::longAnswerIsWholeOnDiskAndShortInTheList_data()
{
    QTest::addColumn<QuickTaskCLIBackend>("backend");
    QTest::addColumn<QString>("scenarioName");
    QTest::newRow("claude, 5.2 MB without a line feed") << QuickTaskCLIBackend::Claude << "runaway";
    QTest::newRow("codex, one 2.6 MB event") << QuickTaskCLIBackend::Codex << "codex-long-answer";
}

void QuickTaskManagerTest::longAnswerIsWholeOnDiskAndShortInTheList()
{
    QFETCH(QuickTaskCLIBackend, backend);
    QFETCH(QString, scenarioName);
    const QuickTaskSession done = runToEnd(backend, scenarioName);
    QCOMPARE(done.status, QuickTaskSession::Status::Succeeded);
    m_manager->finishWrites();
    // The expected answer is 2 600 000 copies of U+00E9; at two bytes each in UTF-8 that is the
    // 5.2 MB named in the first row.
    const QString whole(2600000, QChar(0xE9));
    // The second argument is true for every backend except QuickTaskCLIBackend::Codex; both rows
    // expect the whole answer back.
    QCOMPARE(QuickTaskStore::wholeAnswer(done.id, backend != QuickTaskCLIBackend::Codex), std::optional(whole));
    QVERIFY(readText(QuickTaskStore::transcriptURL(done.id)).contains(whole));
    // The answer file must not be readable by group or others: masking its permissions with those
    // two bits must leave none.
    QCOMPARE(QFileInfo(QuickTaskStore::answerURL(done.id)).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
    const QString answer = done.finalResponse.value_or(QString());
    // In the list the answer keeps its end behind an omission marker, so it starts with the marker
    // line and then the first kept character.
    QVERIFY(answer.startsWith(QStringLiteral("[Earlier output omitted]\n\u00e9")));
    // The 32 extra characters leave room for the marker line on top of answerCharacterLimit.
    QVERIFY(answer.size() <= AssistantOutput::answerCharacterLimit + 32);
    // The stored list stays under 3 MiB while the whole answer is over 5 MB, so the list holds
    // only the shortened copy.
    QVERIFY(QFileInfo(QuickTaskStore::sessionsFileURL()).size() < 3 * 1024 * 1024);
    // Delete takes the answer with the transcript.
    m_manager->dismissTask(done.id);
    QVERIFY(!QFile::exists(QuickTaskStore::answerURL(done.id)));
}

// Above the bound a line is not read whole: the run fails, saying so and where the output is.
void QuickTaskManagerTest::lineOverTheLimitFailsTheRunAndNamesTheRawLog()
{
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Codex, QStringLiteral("overlong-line"));
    QCOMPARE(done.status, QuickTaskSession::Status::Failed);
    QCOMPARE(m_finished.size(), 1);
    const QString reason = m_finished.first().second.value_or(QString());
    QVERIFY2(reason.contains(QStringLiteral("too long")) && reason.contains(QuickTaskStore::rawLogURL(done.id)),
             qPrintable(reason));
    m_manager->finishWrites();
    // Worked size: two tagged lines whose text totals 65 MiB, each with the 9-byte "[stdout] " tag
    // (sizeof counts the terminator, hence - 1) and a newline, so 65·1024·1024 + 18 + 2 bytes.
    QCOMPARE(QFileInfo(QuickTaskStore::rawLogURL(done.id)).size(),
             65 * 1024 * 1024 + 2 * qint64(sizeof("[stdout] ") - 1) + 2);
}

// An answer bigger than Copy reads (the limit lowered to 1 MiB here): the run fails, saying so
// and where the whole answer is, and the answer is not offered as whole.
void QuickTaskManagerTest::answerOverTheReadLimitFailsTheRun_data()
{
    QTest::addColumn<QuickTaskCLIBackend>("backend");
    QTest::addColumn<QString>("scenarioName");
    QTest::newRow("claude, 20000 lines") << QuickTaskCLIBackend::Claude << "claude-2mb-answer";
    QTest::newRow("codex, one agent message") << QuickTaskCLIBackend::Codex << "codex-2mb-answer";
}

void QuickTaskManagerTest::answerOverTheReadLimitFailsTheRun()
{
    QFETCH(QuickTaskCLIBackend, backend);
    QFETCH(QString, scenarioName);
    // Lowers the read limit to 1048576 bytes through the test variable; init() unsets it for the
    // next test.
    qputenv(QuickTaskStore::testAnswerSizeLimitVariable, "1048576");
    const QuickTaskSession done = runToEnd(backend, scenarioName);
    QCOMPARE(done.status, QuickTaskSession::Status::Failed);
    // Exit status 0 yet Failed: the failure comes from the size limit, not from the program.
    QCOMPARE(done.exitStatus, std::optional<qint32>(0));
    QCOMPARE(m_finished.size(), 1);
    const QString reason = m_finished.first().second.value_or(QString());
    QVERIFY2(reason.startsWith(QStringLiteral("The answer was too long to read: it is over 1 MB."))
                 && reason.contains(QuickTaskStore::answerURL(done.id)),
             qPrintable(reason));
    // The file still holds the whole answer, over 2 000 000 bytes, while hasWholeAnswer and
    // wholeAnswer refuse to offer it.
    QVERIFY(QFileInfo(QuickTaskStore::answerURL(done.id)).size() > 2000000); // kept whole, where it says
    QVERIFY(!QuickTaskStore::hasWholeAnswer(done.id));
    QCOMPARE(QuickTaskStore::wholeAnswer(done.id, false), std::nullopt);
}

// A disk that takes no more: the run ends failed with the reason and the folder; the answer
// file, which holds only a part, is not kept (Copy reads nothing rather than a part); the list
// that could not be saved is reported once.
void QuickTaskManagerTest::outputThatCannotBeWrittenFailsTheRun()
{
    // Caps the size of files this process writes at 64 KiB; writes past it are expected to fail
    // with EFBIG, whose strerror text the reason must contain.
    FileSizeLimit limit(64 * 1024);
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Claude, QStringLiteral("claude-2mb-answer"));
    // Writes are drained while the limit still holds, so every pending write meets it before
    // lift().
    m_manager->finishWrites();
    limit.lift();
    QCOMPARE(done.status, QuickTaskSession::Status::Failed);
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    QCOMPARE(m_finished.size(), 1);
    const QString given = m_finished.first().second.value_or(QString());
    QVERIFY2(given.contains(reason) && given.contains(QuickTaskStore::quickTasksDirectory()), qPrintable(given));
    // The shortened answer in memory survives even though no file could hold it.
    QVERIFY(done.finalResponse.value_or(QString()).startsWith(QStringLiteral("[Earlier output omitted]")));
    QVERIFY(!QFile::exists(QuickTaskStore::answerURL(done.id)));
    QVERIFY(!QuickTaskStore::hasWholeAnswer(done.id));
    const auto listFailures = [this] {
        return std::count_if(m_errors.begin(), m_errors.end(), [](const ErrorRecord &e) {
            return e.title.contains(QStringLiteral("could not be saved"));
        });
    };
    // QTRY_COMPARE because the report may arrive after completion; the count must reach 1, not 2,
    // though the list was written twice.
    QTRY_COMPARE(listFailures(), 1); // the list was written twice at completion, told once
}

// The list written while the disk was full: once space is there again it is written, after a
// short delay while the application runs, and at the latest when the manager goes (at quit).
void QuickTaskManagerTest::listThatCouldNotBeWrittenIsWrittenOnceTheDiskTakesIt_data()
{
    QTest::addColumn<bool>("quitAtOnce");
    QTest::newRow("while running") << false;
    QTest::newRow("at quit") << true;
}

void QuickTaskManagerTest::listThatCouldNotBeWrittenIsWrittenOnceTheDiskTakesIt()
{
    QFETCH(bool, quitAtOnce);
    // A single failed session is enough to produce a small list to write.
    const QList<QuickTaskSession> sessions{storedSession(QuickTaskSession::Status::Failed, 1)};
    m_manager->setSessions(sessions);
    // 64 bytes is too small for the encoded list, so the write below fails.
    FileSizeLimit limit(64);
    m_manager->persistSessions();
    // The failure is reported once, and its detail says a retry follows.
    QTRY_COMPARE(m_errors.size(), 1); // told once, with what happens next
    QVERIFY2(m_errors.first().detail.contains(QStringLiteral("tries again")), qPrintable(m_errors.first().detail));
    m_manager->finishWrites();
    // The failed write leaves no file at all, not a partial one.
    QVERIFY(!QFile::exists(QuickTaskStore::sessionsFileURL()));
    limit.lift(); // space freed; no change of the list follows
    if (quitAtOnce) {
        // Destroying the manager is expected to make the pending list write, with no further
        // change to prompt it.
        m_manager.reset();
        QCOMPARE(QuickTaskStore::loadSessions(), sessions);
        // init() runs again because cleanup() uses m_manager.
        init(); // cleanup() expects a manager
        return;
    }
    // Up to 20 s for the retry that follows a delay while the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QuickTaskStore::sessionsFileURL()), 20000);
    m_manager->finishWrites();
    QCOMPARE(QuickTaskStore::loadSessions(), sessions);
}

void QuickTaskManagerTest::startWritesHeaderSessionAndRunsInWorkingDirectory()
{
    const QString record = m_root.filePath(QStringLiteral("record"));
    qputenv("FAKE_AGENT_RECORD", QFile::encodeName(record));
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(scenario(QStringLiteral("stubborn"))));
    const QString attached = m_root.filePath(QStringLiteral("notes.txt"));
    writeFileAtomically(attached, "n");
    // A source context with an application name and a number, expected back unchanged on the
    // session.
    const QuickTaskSourceContext source{QStringLiteral("XTerm"), 77};

    // The prompt has blank lines and spaces around it, both attachments name the same file (the
    // second through "notes.txt/../notes.txt"), and the preset has an empty model.
    const QuickTaskSession session = startNow(m_manager->startTask(
        QStringLiteral("  \n Fix the build\n  please \n"), source,
        {{QUuid::createUuid(), attached, false}, {QUuid::createUuid(), attached + "/../notes.txt", false}},
        {QString(), QStringLiteral("medium")}, QuickTaskCLIBackend::Claude));

    // Returned, listed first, running, stored, announced.
    QCOMPARE(session.status, QuickTaskSession::Status::Running);
    // Only the outer whitespace is trimmed; the inner line break and the indentation of "  please"
    // stay.
    QCOMPARE(session.prompt, QStringLiteral("Fix the build\n  please"));
    // The two paths normalise to one file, so one attachment is kept.
    QCOMPARE(session.attachments.size(), 1);
    QCOMPARE(session.sourceContext, std::optional(source));
    QCOMPARE(m_manager->sessions().first().id, session.id);
    QVERIFY(m_manager->hasRunningSessions());
    // Exactly one sessionsChanged for the start.
    QCOMPARE(m_changes, 1);
    const QList<QuickTaskSession> stored = storedSessions();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().status, QuickTaskSession::Status::Running);
    const QJsonArray storedJson = QJsonDocument::fromJson(readWholeFile(QuickTaskStore::sessionsFileURL())).array();
    // A running session is stored with no finishedAt key at all.
    QVERIFY(!storedJson.first().toObject().contains("finishedAt"));

    // The header as written before any output.
    const QString expectedHeader =
        QStringLiteral("Prompt\n------\nFix the build\n  please\n\nBackend\n-------\nClaude\n\nWorking "
                       "Directory\n-----------------\n%1\n\n"
                       "Preset\n------\ndefault\n\nReasoning\n---------\nmedium\n\nAttachments\n-----------\n%2\n\n"
                       "Started\n-------\n%3\n\nTranscript\n----------\n")
            .arg(m_workingDirectory, attached, JsonCoding::dateText(session.startedAt));
    // The header is written before any output: underlined sections for prompt, backend, working
    // directory, preset ("default" for the empty model), reasoning, attachments and start time,
    // ending with the Transcript heading.
    QVERIFY(readText(QuickTaskStore::transcriptURL(session.id)).startsWith(expectedHeader));

    // The program ran where and with what the run says.
    QTRY_VERIFY(readText(record).contains(QLatin1String("env=")));
    const QStringList seen = readText(record).split(QLatin1Char('\n'));
    // Compared with canonicalPath because a working directory reported by the child has symbolic
    // links resolved.
    QCOMPARE(seen.filter(QRegularExpression("^cwd=")), QStringList{"cwd=" + QDir(m_workingDirectory).canonicalPath()});
    // stdin=eof: the program's standard input is expected to be at end of file, not inherited.
    QCOMPARE(seen.filter(QRegularExpression("^stdin=")), QStringList{"stdin=eof"});
    QVERIFY(seen.contains(QStringLiteral("env=FAKE_AGENT_RECORD=") + record));
    // The trimmed prompt is the last argument (after the attachment preamble), the file that
    // was attached twice is listed once.
    const qsizetype promptStart = seen.indexOf(QStringLiteral("Fix the build"));
    QVERIFY(promptStart > 0);
    QCOMPARE(seen.at(promptStart + 1), QStringLiteral("  please"));
    QVERIFY(seen.at(promptStart + 2).startsWith(QLatin1String("cwd=")));
    // The file attached twice appears once in the preamble as "- path".
    QCOMPARE(seen.filter(QStringLiteral("- ") + attached).size(), 1);
    // The child's PATH includes /usr/bin.
    QVERIFY(seen.filter(QRegularExpression("^env=PATH=")).first().contains(QLatin1String("/usr/bin")));

    // The stubborn scenario keeps running, so the test stops it and waits for the end itself.
    m_manager->stopTask(session.id);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->session(session.id)->isRunning(), 10000);
}

void QuickTaskManagerTest::completionStatusAndFooter_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("statusWord");
    QTest::newRow("success") << 0 << "Succeeded";
    QTest::newRow("failure") << 3 << "Failed";
}

void QuickTaskManagerTest::completionStatusAndFooter()
{
    QFETCH(int, exitCode);
    QFETCH(QString, statusWord);
    // Exit code and number of stderr lines the fake program produces.
    qputenv("FAKE_AGENT_EXIT", QByteArray::number(exitCode));
    qputenv("FAKE_AGENT_STDERR_LINES", "2");
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Claude, QStringLiteral("exit-status"));
    QCOMPARE(displayName(done.status), statusWord);
    QVERIFY(done.finishedAt);
    // The footer gives the status word and the exit code, e.g. "\nStatus: Failed\nExit: 3\n".
    QVERIFY(readText(QuickTaskStore::transcriptURL(done.id))
                .endsWith(QStringLiteral("\nStatus: %1\nExit: %2\n").arg(statusWord).arg(exitCode)));
    // Reported once, as stored, with no reason beyond the exit status (its diagnostics are in
    // the raw log); the manager itself records nothing.
    QCOMPARE(m_finished.size(), 1);
    QCOMPARE(m_finished.first().first.status, done.status);
    QCOMPARE(m_finished.first().first.exitStatus, std::optional<qint32>(exitCode));
    // No reason: a non-zero exit alone gives Failed with nothing beyond the status.
    QCOMPARE(m_finished.first().second, std::nullopt);
    QVERIFY(m_errors.isEmpty());
}

void QuickTaskManagerTest::stopEscalatesToKillAndNoGroupMemberSurvives()
{
    // A fresh pid file, so the wait below sees only this run's ids.
    QFile::remove(m_root.filePath("pids"));
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(scenario(QStringLiteral("stubborn"))));
    const QuickTaskSession session = startNow(
        m_manager->startTask(QStringLiteral("loop"), std::nullopt, {}, {"m", "low"}, QuickTaskCLIBackend::Claude));
    // Two ids separated by a space mean both the leader and its background child have started.
    QTRY_VERIFY(readText(m_root.filePath("pids")).contains(QLatin1Char(' ')));
    const QStringList pids = readText(m_root.filePath("pids")).trimmed().split(QLatin1Char(' '));
    const pid_t leader = pids.at(0).toInt();
    const pid_t background = pids.at(1).toInt();

    // An unknown id is ignored without error or change.
    m_manager->stopTask(QUuid::createUuid()); // unknown: nothing
    QElapsedTimer clock;
    clock.start();
    m_manager->stopTask(session.id);
    // After 1 s the leader still lives, since the fixture ignores the polite signals.
    QTest::qWait(1000);
    QVERIFY(processExists(leader)); // interrupt and terminate are ignored
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->session(session.id)->isRunning(), 10000);
    // The end comes no sooner than 1900 ms after stopTask, so the kill follows a delay.
    QVERIFY(clock.elapsed() >= 1900);

    const QuickTaskSession done = *m_manager->session(session.id);
    QCOMPARE(done.status, QuickTaskSession::Status::Cancelled);
    // 137 is 128 + 9, the shell convention for a process ended by SIGKILL.
    QCOMPARE(done.exitStatus, std::optional<qint32>(137));
    // A cancelled run shows as "Stopped" in the transcript footer.
    QVERIFY(readText(QuickTaskStore::transcriptURL(done.id)).endsWith("\nStatus: Stopped\nExit: 137\n"));
    QTRY_VERIFY(!processExists(background));
    // kill with a negated id probes the whole process group; failure means no member is left.
    QTRY_VERIFY(::kill(-leader, 0) != 0);
    QVERIFY(m_errors.isEmpty()); // a stop is no failure

    // Stopping a finished session leaves its status as it was.
    m_manager->stopTask(session.id); // finished: nothing
    QCOMPARE(m_manager->session(session.id)->status, QuickTaskSession::Status::Cancelled);
}

void QuickTaskManagerTest::backgroundChildHoldingThePipesDoesNotHangCompletion()
{
    QFile::remove(m_root.filePath("pids"));
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Claude, QStringLiteral("background-holder"));
    QCOMPARE(done.status, QuickTaskSession::Status::Succeeded);
    QCOMPARE(done.finalResponse, std::optional(QStringLiteral("answer before exit")));
    // Completed while the background process (60 s) still holds the pipes.
    const pid_t background = readText(m_root.filePath("pids")).trimmed().split(QLatin1Char(' ')).value(1).toInt();
    QVERIFY(background > 0);
    // Completion did not wait for it: it is still alive here, so the test kills it itself.
    QVERIFY(processExists(background));
    ::kill(background, SIGKILL);
}

void QuickTaskManagerTest::stopAfterExitReachesWhatHoldsThePipes()
{
    // The program has exited, but its background process (which ignores interrupts, as
    // background jobs of a shell script do) keeps the session running: a stop ends it too.
    QFile::remove(m_root.filePath("pids"));
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(scenario(QStringLiteral("background-holder"))));
    const QuickTaskSession session = startNow(
        m_manager->startTask(QStringLiteral("p"), std::nullopt, {}, {"m", "low"}, QuickTaskCLIBackend::Claude));
    QTRY_VERIFY(readText(m_root.filePath("pids")).contains(QLatin1Char(' ')));
    const QStringList pids = readText(m_root.filePath("pids")).trimmed().split(QLatin1Char(' '));
    const pid_t leader = pids.at(0).toInt();
    const pid_t background = pids.at(1).toInt();
    QVERIFY(leader > 0 && background > 0);
    // The leader must be gone (reaped, so kill(pid, 0) fails) while the session still counts as
    // running.
    QTRY_VERIFY(!processExists(leader)); // exited and reaped; the session waits for its pipes
    QVERIFY(m_manager->session(session.id)->isRunning());
    m_manager->stopTask(session.id);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->session(session.id)->isRunning(), 10000);
    const QuickTaskSession done = *m_manager->session(session.id);
    QCOMPARE(done.status, QuickTaskSession::Status::Cancelled);
    // The leader had exited with 0 before the stop, and that status is kept though the session
    // ends Cancelled.
    QCOMPARE(done.exitStatus, std::optional<qint32>(0));
    QCOMPARE(done.finalResponse, std::optional(QStringLiteral("answer before exit")));
    QTRY_VERIFY(!processExists(background));
}

void QuickTaskManagerTest::terminationStopsEveryRun()
{
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(scenario(QStringLiteral("stubborn"))));
    QList<pid_t> leaders;
    for (int i = 0; i < 2; ++i) {
        QFile::remove(m_root.filePath("pids"));
        startNow(m_manager->startTask(QStringLiteral("loop %1").arg(i), std::nullopt, {}, {"m", "low"},
                                      QuickTaskCLIBackend::Claude));
        QTRY_VERIFY(readText(m_root.filePath("pids")).contains(QLatin1Char(' ')));
        // The pid file is removed before each start, so its first id here is that run's group
        // leader.
        leaders.append(readText(m_root.filePath("pids")).split(QLatin1Char(' ')).first().toInt());
    }
    // One call is expected to reach both groups without waiting for their exits.
    m_manager->stopAllTasksForTermination();
    // Killed; the orphaned background processes are reaped by init a moment later.
    for (const pid_t leader : leaders)
        QTRY_VERIFY(::kill(-leader, 0) != 0);
    // The exits arrive afterwards; the runs end as stopped.
    QTRY_COMPARE(m_manager->runningSessionCount(), 0);
    // Every session, not just one, must end Cancelled.
    for (const QuickTaskSession &session : m_manager->sessions())
        QCOMPARE(session.status, QuickTaskSession::Status::Cancelled);
}

void QuickTaskManagerTest::finishedRunsLeaveNoDescriptorsOpen()
{
    // Each descriptor with what it refers to: a leaked pipe or file shows as one not open
    // before, even where it took the number of one that closed meanwhile (a descriptor of the
    // machinery around the runs may still be closing when the first list is made).
    const auto openDescriptors = [this] {
        // Deferred deletes are delivered first, so objects already scheduled for deletion have
        // closed their descriptors.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_manager->finishWrites(); // the writer's thread holds a file only while it writes
        QSet<QString> open;
        const QDir folder(QStringLiteral("/proc/self/fd"));
        for (const QString &name : folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            open.insert(name + QStringLiteral(" -> ") + QFile::symLinkTarget(folder.filePath(name)));
        return open;
    };
    // A first run before the baseline, so descriptors opened once and then kept belong to it.
    runToEnd(QuickTaskCLIBackend::Claude, QStringLiteral("claude-text")); // anything made once is made now
    const QSet<QString> before = openDescriptors();
    runToEnd(QuickTaskCLIBackend::Codex, QStringLiteral("codex-events"));
    runToEnd(QuickTaskCLIBackend::OpenCode, QStringLiteral("opencode-text"));
    // A start in a missing folder fails with ProcessLaunchError, swallowed here; that failed spawn
    // must leave nothing open either.
    try {
        UserDefaults::standard().setValue(QStringLiteral("QuickTaskLastWorkingDirectory"), m_root.filePath("gone"));
        startNow(
            m_manager->startTask(QStringLiteral("p"), std::nullopt, {}, {"m", "low"}, QuickTaskCLIBackend::Claude));
    } catch (const ProcessLaunchError &) {
    }
    // The listing itself opens one, under a number and name of its own each time.
    const auto leaked = [&] {
        QStringList left;
        // Entries pointing into /proc come from the listing itself and are ignored.
        for (const QString &entry : openDescriptors())
            if (!before.contains(entry) && !entry.contains(QStringLiteral("/proc/")))
                left.append(entry);
        return left;
    };
    // QTRY_COMPARE, since closing may finish only after a few turns of the event loop.
    QTRY_COMPARE(leaked(), QStringList());
}

void QuickTaskManagerTest::theComposersCheckIsTheStartsCheck()
{
    // The composer checks every program when it opens; the start that follows reuses that
    // check instead of running the version command (and the login shell) again.
    const QString versionLog = m_root.filePath(QStringLiteral("versions"));
    QFile::remove(versionLog);
    // The fake program logs each version query to this file; an unchanged file after the start
    // shows no second check.
    qputenv("FAKE_AGENT_VERSION_LOG", QFile::encodeName(versionLog));
    const auto checked = TaskCLIExecutableLocator::installationAvailabilities();
    QVERIFY(checked.value(QuickTaskCLIBackend::Claude, QuickTaskCLIInstallationAvailability::unavailable({}))
                .isAvailable());
    const QString afterCheck = readText(versionLog);
    QFuture<QuickTaskSession> starting =
        m_manager->startTask(QStringLiteral("p"), std::nullopt, {}, {"m", "low"}, QuickTaskCLIBackend::Claude);
    // startTask returns a future that is not yet finished, so the call itself did not block.
    QVERIFY(!starting.isFinished()); // nothing was waited for
    const QuickTaskSession session = startNow(starting);
    qunsetenv("FAKE_AGENT_VERSION_LOG");
    QCOMPARE(readText(versionLog), afterCheck);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->session(session.id)->isRunning(), 15000);
}

void QuickTaskManagerTest::firstUseBeforeCodexNamedItsModelsHeals()
{
    // A fresh home: Codex has not yet written its models cache when the composer first opens.
    const QString codexHome = m_root.filePath(QStringLiteral("home/.codex"));
    QDir(codexHome).removeRecursively();
    UserDefaults::standard().remove(QStringLiteral("QuickTaskPresetSettingsByBackend"));
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskBackend"), QStringLiteral("codex"));
    // Reading the preset settings first, as the composer does, must not pin the empty result: the
    // selection below has to see the cache written afterwards.
    AppSettings::quickTaskPresetSettings(); // what the composer reads when it opens
    QCOMPARE(AppSettings::selectedQuickTaskPreset(), std::nullopt);

    // Codex runs once and names its models: the presets follow, and a task runs with one.
    QDir().mkpath(codexHome);
    // A minimal models cache with one model and one reasoning level.
    const QJsonObject model{{"slug", "gpt-5"},
                            {"display_name", "GPT-5"},
                            {"description", ""},
                            {"default_reasoning_level", "medium"},
                            {"supported_reasoning_levels", QJsonArray{QJsonObject{{"effort", "medium"}}}}};
    writeFileAtomically(codexHome + QStringLiteral("/models_cache.json"),
                        QJsonDocument(QJsonObject{{"models", QJsonArray{model}}}).toJson());
    const std::optional<QuickTaskPreset> preset = AppSettings::selectedQuickTaskPreset();
    QVERIFY(preset);
    QCOMPARE(preset->model, QStringLiteral("gpt-5"));
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(scenario(QStringLiteral("codex-events"))));
    const QuickTaskSession started = startNow(m_manager->startTask(QStringLiteral("first task"), std::nullopt, {},
                                                                   *preset, AppSettings::quickTaskCLIBackend()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->session(started.id)->isRunning(), 15000);
    QCOMPARE(m_manager->session(started.id)->status, QuickTaskSession::Status::Succeeded);
    // Removes the backend choice so later tests use the default again.
    UserDefaults::standard().remove(QStringLiteral("QuickTaskBackend"));
}

void QuickTaskManagerTest::refusedStarts_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QuickTaskCLIBackend>("backend");
    QTest::addColumn<int>("folders");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank prompt") << " \n\t " << QuickTaskCLIBackend::Codex << 0
                                  << "Enter a prompt before starting a quick task.";
    QTest::newRow("opencode with two folders") << "p" << QuickTaskCLIBackend::OpenCode << 2
                                               << "OpenCode can use attached files, but 2 folder attachments are not "
                                                  "supported yet. Remove folders or choose Codex or Claude.";
    QTest::newRow("opencode with one folder") << "p" << QuickTaskCLIBackend::OpenCode << 1
                                              << "OpenCode can use attached files, but 1 folder attachment is not "
                                                 "supported yet. Remove folders or choose Codex or Claude.";
}

void QuickTaskManagerTest::refusedStarts()
{
    QFETCH(QString, prompt);
    QFETCH(QuickTaskCLIBackend, backend);
    QFETCH(int, folders);
    QFETCH(QString, message);
    // Every row carries one plain file attachment, so the OpenCode messages count only folders
    // while the file is accepted.
    QList<ScratchAttachment> attachments{{QUuid::createUuid(), m_root.filePath("file.txt"), false}};
    for (int i = 0; i < folders; ++i) {
        // Folders are created so those attachments are real directories.
        QDir().mkpath(m_root.filePath(QStringLiteral("folder%1").arg(i)));
        attachments.append({QUuid::createUuid(), m_root.filePath(QStringLiteral("folder%1").arg(i)), false});
    }
    try {
        startNow(m_manager->startTask(prompt, std::nullopt, attachments, {"m", "low"}, backend));
        QFAIL("the start should be refused");
    } catch (const QuickTaskError &error) {
        QCOMPARE(error.message(), message);
    }
    // A refused start leaves no session, no announcement, no list file and no transcript.
    QVERIFY(m_manager->sessions().isEmpty());
    QCOMPARE(m_changes, 0);
    m_manager->finishWrites();
    QVERIFY(!QFile::exists(QuickTaskStore::sessionsFileURL()));
    QVERIFY(QDir(QuickTaskStore::transcriptsDirectory()).isEmpty());
}

void QuickTaskManagerTest::failedSpawnLeavesNothingBehind()
{
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskLastWorkingDirectory"), m_root.filePath("gone"));
    try {
        startNow(m_manager->startTask(QStringLiteral("p"), std::nullopt, {}, {"m", "low"}, QuickTaskCLIBackend::Codex));
        QFAIL("the spawn should fail in a missing folder");
    } catch (const ProcessLaunchError &error) {
        // The missing working directory surfaces as a launch failure of the program, with the
        // system's text for a missing file.
        QCOMPARE(error.message(), QStringLiteral("Could not start fake-assistant: No such file or directory"));
    }
    QVERIFY(m_manager->sessions().isEmpty());
    QCOMPARE(storedSessions().size(), 0);
    // Waited for, while the raw-log folder is checked once after it.
    QTRY_VERIFY(QDir(QuickTaskStore::transcriptsDirectory()).isEmpty());
    QVERIFY(QDir(QuickTaskStore::rawLogsDirectory()).isEmpty());
    // Two changes: the session was listed, then removed when the spawn failed.
    QCOMPARE(m_changes, 2); // added, then removed again
}

void QuickTaskManagerTest::listOrderAndStoredOrder()
{
    const QuickTaskSession runningOld = storedSession(QuickTaskSession::Status::Running, 1);
    const QuickTaskSession doneMiddle = storedSession(QuickTaskSession::Status::Failed, 2);
    const QuickTaskSession doneNew = storedSession(QuickTaskSession::Status::Succeeded, 3);
    // Given in an order that matches neither sorting, so each sorting can be told apart.
    m_manager->setSessions({doneMiddle, runningOld, doneNew});
    const auto ids = [](const QList<QuickTaskSession> &list) {
        QList<QUuid> result;
        for (const auto &s : list)
            result.append(s.id);
        return result;
    };
    // menuSessions puts running sessions first, then finished ones newest first, and stops at its
    // argument.
    QCOMPARE(ids(m_manager->menuSessions(6)), (QList<QUuid>{runningOld.id, doneNew.id, doneMiddle.id}));
    QCOMPARE(ids(m_manager->menuSessions(1)), QList<QUuid>{runningOld.id});
    // sessions() keeps the order they were set in.
    QCOMPARE(ids(m_manager->sessions()), (QList<QUuid>{doneMiddle.id, runningOld.id, doneNew.id}));
    QCOMPARE(m_manager->runningSessionCount(), 1);
    QVERIFY(m_manager->hasFinishedSessions());
    m_manager->persistSessions();
    // The stored list follows the menu order, not the order set.
    QCOMPARE(ids(storedSessions()), (QList<QUuid>{runningOld.id, doneNew.id, doneMiddle.id}));

    // Retry.
    QuickTaskSession withAnswer = doneNew;
    // An empty but present finalResponse; retry is still expected to fire for it.
    withAnswer.finalResponse = QString();
    m_manager->setSessions({withAnswer});
    QList<QUuid> retried;
    // A local QObject as context, so the connection ends with this function.
    const QObject listener;
    connect(m_manager.get(), &QuickTaskManager::retryRequested, &listener,
            [&](const QuickTaskSession &s) { retried.append(s.id); });
    m_manager->retry(doneNew.id);
    // An unknown id emits nothing.
    m_manager->retry(QUuid::createUuid());
    QCOMPARE(retried, QList<QUuid>{doneNew.id});
}

void QuickTaskManagerTest::dismissAndClearRemoveFilesAndOnlyUnreferencedCopies()
{
    const QString own = m_root.filePath(QStringLiteral("own.txt"));
    writeFileAtomically(own, "mine");
    const ScratchAttachment ownAttachment{QUuid::createUuid(), own, false};
    // Two imported copies: copyA is listed by the first session only, shared by all three.
    const ScratchAttachment copyA = ScratchAttachmentImportStore::importRemoteFile(QUuid::createUuid(), own, "a.txt");
    const ScratchAttachment shared = ScratchAttachmentImportStore::importRemoteFile(QUuid::createUuid(), own, "s.txt");

    const QuickTaskSession first =
        storedSession(QuickTaskSession::Status::Succeeded, 1, {ownAttachment, copyA, shared});
    const QuickTaskSession second = storedSession(QuickTaskSession::Status::Failed, 2, {shared});
    const QuickTaskSession running = storedSession(QuickTaskSession::Status::Running, 3, {shared});
    m_manager->setSessions({first, second, running});
    // Transcript and raw log are created for each session so their removal can be checked.
    for (const auto &s : {first, second, running})
        QuickTaskStore::initializeFiles(s.id);

    // A running session is not dismissed: nothing is removed and no change is announced.
    m_manager->dismissTask(running.id); // running: nothing
    QCOMPARE(m_manager->sessions().size(), 3);
    QCOMPARE(m_changes, 0);

    m_manager->dismissTask(first.id);
    QCOMPARE(m_changes, 1);
    QVERIFY(!m_manager->session(first.id));
    QVERIFY(!QFile::exists(QuickTaskStore::transcriptURL(first.id)));
    QVERIFY(!QFile::exists(QuickTaskStore::rawLogURL(first.id)));
    // The copy only this session listed is deleted, while the user's own file stays.
    QVERIFY(!QFile::exists(copyA.path));
    QVERIFY(QFile::exists(shared.path)); // still listed by two sessions
    QVERIFY(QFile::exists(own));
    QCOMPARE(storedSessions().size(), 2);

    // Clears the finished sessions, here only second, and keeps the running one.
    m_manager->clearFinishedTasks();
    QCOMPARE(m_changes, 2);
    QCOMPARE(m_manager->sessions().size(), 1);
    QVERIFY(!QFile::exists(QuickTaskStore::transcriptURL(second.id)));
    QVERIFY(QFile::exists(shared.path)); // the running session still lists it
    QVERIFY(QFile::exists(QuickTaskStore::transcriptURL(running.id)));

    // With nothing finished, clearing announces no change.
    m_manager->clearFinishedTasks(); // nothing finished: no write, no callback
    QCOMPARE(m_changes, 2);
}

void QuickTaskManagerTest::relaunchMarksRunningSessionsCancelled()
{
    QuickTaskSession runningWithEnd = storedSession(QuickTaskSession::Status::Running, 1);
    // A running session that already has an end time keeps it through recovery.
    runningWithEnd.finishedAt = runningWithEnd.startedAt.addSecs(5);
    const QuickTaskSession runningWithout = storedSession(QuickTaskSession::Status::Running, 2);
    const QuickTaskSession finished = storedSession(QuickTaskSession::Status::Succeeded, 3);
    QuickTaskStore::saveSessions({runningWithEnd, runningWithout, finished});

    // One second back, so a finishedAt stamped within this second still compares as later.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    m_manager->loadStoredSessions();
    // true asks to end left-over runs; none of these sessions has a process group.
    m_manager->normalizeRecoveredSessions(true);
    // Recovery is not announced as a change.
    QCOMPARE(m_changes, 0);
    const QList<QuickTaskSession> stored = storedSessions();
    QCOMPARE(stored.size(), 3);
    for (const QuickTaskSession &session : stored)
        QVERIFY(session.status != QuickTaskSession::Status::Running);
    QCOMPARE(m_manager->session(runningWithEnd.id)->finishedAt, runningWithEnd.finishedAt);
    QVERIFY(*m_manager->session(runningWithout.id)->finishedAt >= before);
    QCOMPARE(m_manager->session(runningWithout.id)->status, QuickTaskSession::Status::Cancelled);

    // With nothing left running, the file is not written again.
    const QDateTime written = QFileInfo(QuickTaskStore::sessionsFileURL()).lastModified();
    // With the file deleted and nothing running, recovery writes nothing, so the file stays
    // absent.
    QFile::remove(QuickTaskStore::sessionsFileURL());
    m_manager->normalizeRecoveredSessions(true);
    m_manager->finishWrites();
    QVERIFY(!QFile::exists(QuickTaskStore::sessionsFileURL()));
    Q_UNUSED(written);
}

// A run an earlier Lumora left running (it was killed) is ended at launch, its whole group,
// but only while the recorded leader is still that run helper of this installation: an
// identifier the system has given to another process since, one from an earlier boot, or a
// launch that cannot be sure the earlier Lumora has gone leaves it alone. Without the helper
// installed beside the test (unsupervised, the program itself leads the group) nothing is ended.
void QuickTaskManagerTest::relaunchEndsTheRecordedGroupOnlyWhileItIsTheSame_data()
{
    QTest::addColumn<qint64>("startTimeShift");
    QTest::addColumn<QString>("bootIdentifier");
    QTest::addColumn<bool>("endLeftOverRuns");
    QTest::addColumn<bool>("ended");
    QTest::newRow("the recorded leader") << qint64(0) << QString() << true << true;
    QTest::newRow("another process under the identifier") << qint64(-1) << QString() << true << false;
    QTest::newRow("an earlier boot") << qint64(0) << QStringLiteral("00000000-0000-0000-0000-000000000000") << true
                                     << false;
    QTest::newRow("the earlier Lumora may still run") << qint64(0) << QString() << false << false;
}

void QuickTaskManagerTest::relaunchEndsTheRecordedGroupOnlyWhileItIsTheSame()
{
    QFETCH(qint64, startTimeShift);
    QFETCH(QString, bootIdentifier);
    QFETCH(bool, endLeftOverRuns);
    QFETCH(bool, ended);
    // Without an installed supervisor the row's expectation becomes false.
    ended = ended && installedSupervisor().has_value();
    // A run as Lumora starts one: the group's leader (the helper, where it is installed) and a
    // member that the program started.
    const QString memberFile = m_root.filePath(QStringLiteral("member"));
    QFile::remove(memberFile);
    const std::shared_ptr<ProcessPipe> out = ProcessPipe::create();
    const std::shared_ptr<ProcessPipe> err = ProcessPipe::create();
    // The script starts sleep 600 in the background, writes its id to the file given as $1 (the
    // "sh" argument fills $0) and waits for it.
    SpawnedChild leader = spawnChild(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $! > \"$1\"; wait"), QStringLiteral("sh"), memberFile},
        std::nullopt, std::nullopt, *out, *err);
    QTRY_VERIFY(QFile::exists(memberFile) && !readText(memberFile).trimmed().isEmpty());
    const pid_t member = pid_t(readText(memberFile).trimmed().toInt());
    const auto lives = [](pid_t pid) {
        const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(pid));
        // The state is the character two after the last ')' in /proc/<pid>/stat; lastIndexOf copes
        // with a command name containing ')', and a zombie ("Z") counts as dead.
        return !stat.isEmpty() && stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2, 1) != QLatin1String("Z");
    };
    std::optional<RunProcessGroup> group = RunProcessGroup::of(qint32(leader.pid));
    QVERIFY(group);
    // A shift of -1 makes the record describe another process under the same id.
    group->leaderStartTime += startTimeShift;
    if (!bootIdentifier.isEmpty())
        group->bootIdentifier = bootIdentifier;
    QuickTaskSession left = storedSession(QuickTaskSession::Status::Running, 1);
    left.processGroup = group;
    QuickTaskStore::saveSessions({left});

    m_manager->loadStoredSessions();
    m_manager->normalizeRecoveredSessions(endLeftOverRuns);
    // Whatever happens to the group, the session ends Cancelled and loses its process group.
    QCOMPARE(m_manager->session(left.id)->status, QuickTaskSession::Status::Cancelled);
    QCOMPARE(m_manager->session(left.id)->processGroup, std::nullopt);
    if (ended) {
        QTRY_VERIFY(!lives(member));
    } else {
        // The group was left alone, so both processes live and the test kills the group itself.
        QVERIFY(lives(leader.pid));
        QVERIFY(lives(member));
        ::kill(-leader.pid, SIGKILL);
    }
    // Reaps the leader so no zombie remains, then closes its lifeline.
    QVERIFY(reapChild(leader.pid, false, true).has_value());
    closeLifeline(leader.lifeline);
}

// The decision itself, over what the system may show under a recorded identifier: only the run
// helper of this installation, still the recorded process of this boot and leading its group,
// is killed. Identifier 1 (kill(-1) would reach every process the user may signal) and below
// never, whatever the system shows; nothing here signals anything.
void QuickTaskManagerTest::aRecordedGroupIsKilledOnlyWhenItsLeaderIsOurHelper_data()
{
    const QString helper = QStringLiteral("/opt/lumora/bin/lumora-supervisor");
    QTest::addColumn<qint32>("identifier");
    QTest::addColumn<qint32>("leaderGroup"); // 0: no such process
    QTest::addColumn<qint64>("startTime");
    QTest::addColumn<QString>("boot");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("supervisor");
    QTest::addColumn<bool>("ours");
    const auto row = &QTest::newRow;
    // The only row expected true: identifier, group, start time, boot, executable and installed
    // helper all agree.
    row("our helper, as recorded") << 4242 << 4242 << qint64(777) << "boot-a" << helper << helper << true;
    // Identifier 1 is refused even when every other field matches.
    row("identifier 1, all else as recorded") << 1 << 1 << qint64(777) << "boot-a" << helper << helper << false;
    row("identifier 0") << 0 << 0 << qint64(777) << "boot-a" << helper << helper << false;
    row("a negative identifier") << -4242 << -4242 << qint64(777) << "boot-a" << helper << helper << false;
    row("another program leading its group")
        << 4242 << 4242 << qint64(777) << "boot-a" << QStringLiteral("/usr/bin/sleep") << helper << false;
    // A helper at another path counts as another installation.
    row("the helper of another installation") << 4242 << 4242 << qint64(777) << "boot-a"
                                              << QStringLiteral("/usr/lib/lumora/lumora-supervisor") << helper << false;
    row("a program that cannot be read") << 4242 << 4242 << qint64(777) << "boot-a" << QString() << helper << false;
    row("no helper installed here") << 4242 << 4242 << qint64(777) << "boot-a" << QString() << QString() << false;
    row("another process under the identifier") << 4242 << 4242 << qint64(778) << "boot-a" << helper << helper << false;
    row("no longer leading that group") << 4242 << 4000 << qint64(777) << "boot-a" << helper << helper << false;
    row("gone") << 4242 << 0 << qint64(777) << "boot-a" << helper << helper << false;
    row("an earlier boot") << 4242 << 4242 << qint64(777) << "boot-b" << helper << helper << false;
}

void QuickTaskManagerTest::aRecordedGroupIsKilledOnlyWhenItsLeaderIsOurHelper()
{
    QFETCH(qint32, identifier);
    QFETCH(qint32, leaderGroup);
    QFETCH(qint64, startTime);
    QFETCH(QString, boot);
    QFETCH(QString, executable);
    QFETCH(QString, supervisor);
    QFETCH(bool, ours);
    // Recorded: the row's identifier, start time 777 and boot-a; each row changes one thing about
    // what the system shows.
    const RunProcessGroup recorded{identifier, 777, QStringLiteral("boot-a")};
    RunProcessGroup::Leader leader{boot, std::nullopt, startTime, executable};
    if (leaderGroup != 0)
        leader.processGroup = leaderGroup;
    // isStillOurs only decides; no signal is sent.
    QCOMPARE(recorded.isStillOurs(leader, supervisor), ours);
}

void QuickTaskManagerTest::aListAskedForIsWrittenBeforeTheManagerGoes()
{
    // As at quit: the writes were only handed to the writer when the manager is destroyed.
    QList<QuickTaskSession> sessions;
    // 200 sessions a minute apart, so the newest-first order is known.
    for (int i = 0; i < 200; ++i) {
        QuickTaskSession session = storedSession(QuickTaskSession::Status::Succeeded, 0);
        session.startedAt = session.startedAt.addSecs(60 * i);
        sessions.append(session);
    }
    // Two writes are queued, the second with all 200; destroying the manager must leave the later
    // one on disk.
    m_manager->setSessions(sessions.mid(0, 100));
    m_manager->persistSessions();
    m_manager->setSessions(sessions);
    m_manager->persistSessions();
    m_manager.reset();
    // Reversed because the stored list is newest first.
    std::reverse(sessions.begin(), sessions.end()); // newest first
    QCOMPARE(QuickTaskStore::loadSessions(), sessions);
    init(); // cleanup() expects a manager
}

void QuickTaskManagerTest::unreadableSessionListIsKeptAsideAndReported()
{
    // Invalid JSON where the list is expected.
    writeFileAtomically(QuickTaskStore::sessionsFileURL(), "{ not a list");
    // Loading throws QuickTaskSessionListError and also records exactly one error.
    QVERIFY_THROWS_EXCEPTION(QuickTaskSessionListError, m_manager->loadStoredSessions());
    QVERIFY(m_manager->sessions().isEmpty());
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(m_errors.first().source, QStringLiteral("Quick Tasks"));
    // The unreadable file is moved aside under a name starting sessions.json.unreadable-, and the
    // error detail names it.
    const QStringList kept = QDir(QuickTaskStore::quickTasksDirectory()).entryList({"sessions.json.unreadable-*"});
    QCOMPARE(kept.size(), 1);
    QVERIFY(m_errors.first().detail.contains(kept.first()));
    // The next run writes a new list beside the kept one.
    runToEnd(QuickTaskCLIBackend::Claude, QStringLiteral("invalid-utf8"));
    QCOMPARE(storedSessions().size(), 1);
    // The kept copy is unchanged byte for byte after the new list is written.
    QCOMPARE(readWholeFile(QDir(QuickTaskStore::quickTasksDirectory()).filePath(kept.first())),
             QByteArray("{ not a list"));
}

QTEST_GUILESS_MAIN(QuickTaskManagerTest)
#include "tst_quicktaskmanager.moc"
