// SPDX-License-Identifier: MIT
// What a finished quick task tells the user, after real runs of the stand-in assistants
// (tests/fixtures/quicktasks): the error-log entry of a failure, the completion notification
// (recorded here; the desktop's server is tst_quicktasknotifications), Copy, which gives the
// whole answer or is not offered, and the transcript opened with the desktop's opener.
#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "common/ErrorLogManager.h"
#include "shell/QuickTaskResults.h"

#include "platform/notifications/RecordingNotificationCenter.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "../support/FileSizeLimit.h"
#include "../support/TestHome.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace lumora;
using lumora::test::FileSizeLimit;

Q_DECLARE_METATYPE(lumora::QuickTaskCLIBackend)

namespace {

// Built once when the test program loads, before initTestCase runs, so LUMORA_TEST_SOURCE_DIR must
// already be in the environment that starts the test.
const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");

QString readText(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty string, so a check against expected text
    // fails instead of the test stopping here.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The answer of the scenario "claude-2mb-answer": 20000 lines of 100 characters, trimmed.
QString twoMegabyteAnswer()
{
    QString text;
    for (int i = 1; i <= 20000; ++i)
        text += QString::asprintf("%06d ", i) + QString(93, QLatin1Char('x')) + QLatin1Char('\n');
    // Dropping the last newline leaves 2,019,999 characters, the length the whole-answer row waits
    // for.
    text.chop(1);
    return text;
}

} // namespace

// init gives every test function a fresh manager, recording notification center and results
// object, and cleanup tears them down, so no session or posted notification carries over from one
// data row to the next.
class QuickTaskResultsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void errorLogAndNotification_data();
    void errorLogAndNotification();
    void copyGivesTheWholeAnswerOrIsNotOffered_data();
    void copyGivesTheWholeAnswerOrIsNotOffered();
    void openTranscriptUsesTheDesktopOpener();

private:
    // Starts one task, waits until it has stopped running, and returns the session as the manager
    // holds it at that point.
    QuickTaskSession runToEnd(QuickTaskCLIBackend backend, const QString &scenario, const QString &prompt);
    QList<ErrorLogEntry> quickTaskErrors() const;

    lumora::test::TestHome m_root;
    std::unique_ptr<QuickTaskManager> m_manager;
    std::unique_ptr<RecordingNotificationCenter> m_notifications;
    std::unique_ptr<QuickTaskResults> m_results;
};

void QuickTaskResultsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    qputenv("SHELL", "/bin/sh");
    for (const char *variable : {"CODEX_BIN_PATH", "CLAUDE_BIN_PATH", "OPENCODE_BIN_PATH"})
        qputenv(variable, QFile::encodeName(fixtures + QStringLiteral("fake-assistant")));
    QDir().mkpath(m_root.filePath("work"));
}

void QuickTaskResultsTest::init()
{
    // Removing the whole store directory means each row starts with no sessions, answers or
    // transcripts left by an earlier row.
    QDir(FileStore::baseDirectory()).removeRecursively();
    QuickTaskStore::ensureDirectoriesExist();
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskLastWorkingDirectory"), m_root.filePath("work"));
    // Removing the key, rather than setting it, lets rows that never set it run with the default.
    UserDefaults::standard().remove(QStringLiteral("CompletionNotificationsEnabled"));
    for (const char *variable : {"FAKE_AGENT_EXIT", "FAKE_AGENT_STDERR_LINES", "FAKE_AGENT_STDOUT"})
        qunsetenv(variable);
    qunsetenv(QuickTaskStore::testAnswerSizeLimitVariable);
    ErrorLogManager::shared().setEntries({});
    m_manager = std::make_unique<QuickTaskManager>();
    m_notifications = std::make_unique<RecordingNotificationCenter>();
    // The results object is built after the manager and the recording center it is handed.
    m_results = std::make_unique<QuickTaskResults>(*m_manager, m_notifications.get());
}

void QuickTaskResultsTest::cleanup()
{
    // Running tasks are stopped first. The results object is then destroyed while the manager it
    // was built from still exists. The recording center stays until the next init replaces it.
    m_manager->stopAllTasksForTermination();
    m_results.reset();
    m_manager.reset();
}

QuickTaskSession QuickTaskResultsTest::runToEnd(QuickTaskCLIBackend backend, const QString &scenario,
                                                const QString &prompt)
{
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/") + scenario));
    QFuture<QuickTaskSession> started =
        m_manager->startTask(prompt, std::nullopt, {}, {QStringLiteral("m"), QStringLiteral("low")}, backend);
    // QTRY_VERIFY returns on failure, which only compiles in a void function. The lambda gives it
    // one: a failure is recorded and the lambda returns.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 15000); }();
    const QUuid id = started.result().id;
    // Told once the run is done: the notification is the last thing that happens.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!m_manager->session(id)->isRunning(), 30000); }();
    // The session is copied after the run ended, so its status, exit code and final response are
    // the finished ones.
    return *m_manager->session(id);
}

QList<ErrorLogEntry> QuickTaskResultsTest::quickTaskErrors() const
{
    QList<ErrorLogEntry> found;
    for (const ErrorLogEntry &entry : ErrorLogManager::shared().entries()) {
        // Only entries from the quick-task source count, so entries from other sources leave the
        // comparisons alone.
        if (entry.source == QuickTaskManager::errorSource)
            found.append(entry);
    }
    return found;
}

void QuickTaskResultsTest::errorLogAndNotification_data()
{
    QTest::addColumn<QuickTaskCLIBackend>("backend");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("stderrLines");
    QTest::addColumn<bool>("notificationsEnabled");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expectedErrorDetail"); // empty: no error-log entry
    QTest::addColumn<QString>("bodyAfterPrompt");     // the notification body after the prompt's excerpt

    // In this scenario the exit code and the number of stderr lines come from FAKE_AGENT_EXIT and
    // FAKE_AGENT_STDERR_LINES, which errorLogAndNotification sets from the row.
    const QString claude = QStringLiteral("exit-status");
    QTest::newRow("success") << QuickTaskCLIBackend::Claude << claude << 0 << 0 << true << "Claude task succeeded"
                             << QString() << QString();
    // Four stderr lines are printed, but the expected detail holds only the last three, joined by
    // " | ".
    QTest::newRow("failure with diagnostics")
        << QuickTaskCLIBackend::Claude << claude << 3 << 4 << true << "Claude task failed"
        << QStringLiteral("Prompt: %1\nWorking Directory: %2\nExit: 3\nLast stderr: problem 2 | problem 3 | problem 4")
        << QString();
    QTest::newRow("failure, notifications off")
        << QuickTaskCLIBackend::Claude << claude << 7 << 0 << false << "Claude task failed"
        << QStringLiteral("Prompt: %1\nWorking Directory: %2\nExit: 7") << QString();
    // The program's own reason stands in the log and in the notification.
    const QString reason = QStringLiteral("unexpected status 401 Unauthorized: Missing bearer");
    // %1 and %2 are filled in by the test with the prompt excerpt and the working directory. The
    // reason appears both in the detail and after the prompt in the body.
    QTest::newRow("failure with the program's reason")
        << QuickTaskCLIBackend::Codex << "codex-failure" << 1 << 0 << true << "Codex task failed"
        << QStringLiteral("Prompt: %1\nWorking Directory: %2\nExit: 1\nError: ") + reason
        << QStringLiteral("\n") + reason;
}

void QuickTaskResultsTest::errorLogAndNotification()
{
    QFETCH(QuickTaskCLIBackend, backend);
    QFETCH(QString, scenario);
    QFETCH(int, exitCode);
    QFETCH(int, stderrLines);
    QFETCH(bool, notificationsEnabled);
    QFETCH(QString, title);
    QFETCH(QString, expectedErrorDetail);
    QFETCH(QString, bodyAfterPrompt);
    qputenv("FAKE_AGENT_EXIT", QByteArray::number(exitCode));
    qputenv("FAKE_AGENT_STDERR_LINES", QByteArray::number(stderrLines));
    // Set for every row, but only the Codex row expects this message in the log and in the body.
    qputenv("FAKE_AGENT_STDOUT",
            R"({"type":"turn.failed","error":{"message":"unexpected status 401 Unauthorized: Missing bearer"}})");
    UserDefaults::standard().setValue(QStringLiteral("CompletionNotificationsEnabled"), notificationsEnabled);
    // With a 100-character prompt each excerpt is cut: 96 characters plus "..." in the log, 64 in
    // the subtitle and 48 in the body.
    const QString prompt = QString(100, QLatin1Char('p'));

    const QuickTaskSession done = runToEnd(backend, scenario, prompt);
    QCOMPARE(done.exitStatus, std::optional<qint32>(exitCode));
    const QList<ErrorLogEntry> errors = quickTaskErrors();
    if (expectedErrorDetail.isEmpty()) {
        QVERIFY(errors.isEmpty());
    } else {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().title, title);
        QCOMPARE(errors.first().detail,
                 expectedErrorDetail.arg(QString(96, 'p') + "...", m_root.filePath(QStringLiteral("work"))));
    }

    if (!notificationsEnabled) {
        QVERIFY(m_notifications->posted.isEmpty());
        return;
    }
    QCOMPARE(m_notifications->posted.size(), 1);
    const auto &[identifier, content] = m_notifications->posted.first();
    // The notification's identifier is the session's UUID text, the same value carried in userInfo
    // below.
    QCOMPARE(identifier, uuidText(done.id));
    QCOMPARE(content.title, title);
    QCOMPARE(content.subtitle, QString(64, 'p') + "...");
    QCOMPARE(content.body, QString(48, 'p') + "..." + bodyAfterPrompt);
    // Without an answer there is nothing to copy, so no "Copy" button (the category carries it).
    QVERIFY(content.categoryIdentifier.isEmpty());
    QCOMPARE(content.userInfo.value("QuickTaskSessionIdentifier").toString(), uuidText(done.id));
}

// A 2 MB answer: read whole when it was kept whole; when the disk filled midway, or when it is
// over the size Copy reads (lowered to 1 MiB here), no Copy is offered, and a Copy asked for
// anyway (a notification's button from before) leaves the clipboard alone rather than putting
// the part the list keeps there.
void QuickTaskResultsTest::copyGivesTheWholeAnswerOrIsNotOffered_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("kept whole") << "none";
    QTest::newRow("disk full midway") << "disk";
    QTest::newRow("over the read limit") << "limit";
}

void QuickTaskResultsTest::copyGivesTheWholeAnswerOrIsNotOffered()
{
    QFETCH(QString, fault);
    // 1048576 bytes is 1 MiB, below the roughly 2 MB answer, so Copy's read limit is exceeded.
    if (fault == QLatin1String("limit"))
        qputenv(QuickTaskStore::testAnswerSizeLimitVariable, "1048576");
    std::optional<FileSizeLimit> full;
    // While this object lives, file writes past 256 KiB fail, so the answer is cut off partway.
    if (fault == QLatin1String("disk"))
        full.emplace(256 * 1024);
    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Claude, QStringLiteral("claude-2mb-answer"), "Do it");
    // Pending writes are finished while the limit still holds, and only then is it lifted.
    // Otherwise the writes could complete after the limit is gone.
    m_manager->finishWrites();
    full.reset();
    QVERIFY(done.finalResponse && !done.finalResponse->isEmpty()); // the list keeps (the end of) it either way
    const bool whole = fault == QLatin1String("none");
    // A cut-off answer marks the task Failed. An answer over the read limit does too, though it
    // was written whole.
    QCOMPARE(done.status, whole ? QuickTaskSession::Status::Succeeded : QuickTaskSession::Status::Failed);
    QCOMPARE(m_results->canCopyAnswer(done), whole);
    QCOMPARE(m_notifications->posted.size(), 1);
    QCOMPARE(m_notifications->posted.first().second.categoryIdentifier,
             whole ? QuickTaskResults::notificationCategory : QString());

    // The marker shows whether copyAnswer changed the clipboard at all.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    m_results->copyAnswer(done.id);
    if (whole) {
        // Waiting on the length first lets the asynchronous read arrive. The content is then
        // checked with QVERIFY, so a mismatch does not print two megabytes of text.
        QTRY_COMPARE(QGuiApplication::clipboard()->text().size(), twoMegabyteAnswer().size());
        QVERIFY(QGuiApplication::clipboard()->text() == twoMegabyteAnswer());
        return;
    }
    // Any background read is allowed to finish and its posted result to be delivered. Without
    // this, "kept" could still be on the clipboard only because a copy had not arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

void QuickTaskResultsTest::openTranscriptUsesTheDesktopOpener()
{
    // A stand-in for xdg-open on PATH records what it was asked to open.
    const QString bin = m_root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString opened = m_root.filePath(QStringLiteral("opened"));
    // The script appends each argument on its own line to the "opened" file, so the file shows
    // every call and what it was given.
    writeFileAtomically(bin + QStringLiteral("/xdg-open"),
                        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(opened).toUtf8());
    // The execute bit lets the shell find and run the script through PATH.
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // Putting the directory first makes this script win over any xdg-open installed on the
    // machine.
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);

    const QuickTaskSession done = runToEnd(QuickTaskCLIBackend::Claude, QStringLiteral("invalid-utf8"), "Do it");
    // If this call had started the opener, the file would hold two lines and the comparison below
    // would fail.
    m_results->openTranscript(QUuid::createUuid()); // no transcript: nothing is started
    m_results->openTranscript(done.id);
    QTRY_VERIFY(QFile::exists(opened));
    QTRY_COMPARE(readText(opened), QuickTaskStore::transcriptURL(done.id) + QLatin1Char('\n'));

    // Without an opener the user is told where the transcript is.
    QSignalSpy failed(m_results.get(), &QuickTaskResults::transcriptOpenFailed);
    // This directory is never created, so no opener can be found.
    qputenv("PATH", QFile::encodeName(m_root.filePath(QStringLiteral("empty-bin"))));
    m_results->openTranscript(done.id);
    qputenv("PATH", path);
    // Checked without waiting: the failure signal has already arrived by the time openTranscript
    // returns.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QuickTaskStore::transcriptURL(done.id));
    // The file still holds one line, so no opener ran on the failed attempt.
    QCOMPARE(readText(opened), QuickTaskStore::transcriptURL(done.id) + QLatin1Char('\n'));
}

QTEST_MAIN(QuickTaskResultsTest)
#include "tst_quicktaskresults.moc"
