// SPDX-License-Identifier: MIT
// Running a program as the leader of its own process group.
#include "agents/PipeReader.h"
#include "agents/ProcessGroupTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/types.h>

using namespace lumora;

namespace {

// Builds the fixture path from LUMORA_TEST_SOURCE_DIR; if that variable is unset, the path starts
// at "/tests/".
QString fixture(const QString &name)
{
    return qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/") + name;
}

bool processExists(pid_t pid)
{
    // Signal 0 delivers nothing and only checks that the process exists, so an exited child that
    // has not yet been reaped still counts as existing.
    return ::kill(pid, 0) == 0;
}

// A started task with both outputs collected on the main thread.
struct Run {
    // Run holds the task and both readers, so each test gets one object whose destructor tears
    // everything down.
    std::shared_ptr<ProcessGroupTask> task;
    QByteArray out;
    QByteArray err;
    PipeReader *outReader = nullptr;
    PipeReader *errReader = nullptr;
    // Counts how often the termination handler fired; the tests read it through load() while
    // polling.
    std::atomic<int> handlerCalls{0};

    // The default environment holds only PATH, so the child sees nothing else from the test
    // process.
    Run(const QString &program, const QStringList &arguments, std::optional<QString> directory = std::nullopt,
        QMap<QString, QString> environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}})
    {
        auto stdoutPipe = ProcessPipe::create();
        auto stderrPipe = ProcessPipe::create();
        task = std::make_shared<ProcessGroupTask>(program, arguments, directory, environment, stdoutPipe, stderrPipe);
        // The lambda captures this, so calls are counted on this Run.
        task->terminationHandler = [this](ProcessGroupTask &) { ++handlerCalls; };
        outReader = new PipeReader(stdoutPipe);
        errReader = new PipeReader(stderrPipe);
        outReader->onData = [this](QByteArrayView chunk) { out.append(chunk); };
        errReader->onData = [this](QByteArrayView chunk) { err.append(chunk); };
        // The readers are started here, before any test calls run(), and their onData callbacks
        // append every chunk to out or err.
        outReader->start();
        errReader->start();
    }
    ~Run()
    {
        // Kills the whole group if anything in it is still alive, so background children such as
        // the 600-second sleep do not outlive the test.
        if (task->isGroupAlive())
            task->sendSignal(SIGKILL);
        delete outReader;
        delete errReader;
    }
    bool finished() const
    {
        // Exit alone is not enough: a descendant can still hold a pipe open after the leader
        // exits, as exitIsReportedWhileADescendantHoldsThePipe shows.
        return outReader->reachedEndOfFile() && errReader->reachedEndOfFile() && task->hasExited();
    }
    QStringList values(const QString &key) const
    {
        QStringList result;
        // Splits stdout into lines and keeps those starting with key plus '='. For key "arg", the
        // line "arg=two words" yields "two words", while "argc=4" does not match because of the
        // '='.
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith(key.toUtf8() + '='))
                result.append(QString::fromUtf8(line.mid(key.size() + 1)));
        }
        return result;
    }
};

} // namespace

// Starts real programs through ProcessGroupTask and checks exit status, the child's view of its
// arguments, environment, descriptors and signals, launch failures, group signalling and paused
// reading.
class ProcessGroupTaskTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitStatus_data();
    void exitStatus();
    void childSeesExactlyWhatItWasGiven();
    void childGetsDefaultSignalsWhateverTheParentSet();
    void spawnFailures_data();
    void spawnFailures();
    void signalReachesTheWholeGroup();
    void exitIsReportedWhileADescendantHoldsThePipe();
    void taskThatNeverStartedSendsNothing();
    void pausedReaderLeavesThePipeAlone();
};

void ProcessGroupTaskTest::exitStatus_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << "exit 0" << 0;
    QTest::newRow("exit code") << "exit 3" << 3;
    // Shell convention gives 128 plus the signal number for a death by signal: SIGKILL 9 gives 137
    // and SIGTERM 15 gives 143.
    QTest::newRow("killed") << "kill -KILL $$" << 137;
    QTest::newRow("terminated") << "kill -TERM $$" << 143;
}

void ProcessGroupTaskTest::exitStatus()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    Run run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    // The task is not running before run() is called.
    QVERIFY(!run.task->isRunning());
    run.task->run();
    QVERIFY(run.task->hasStarted());
    QTRY_VERIFY(run.finished());
    QVERIFY(!run.task->isRunning());
    QCOMPARE(run.task->terminationStatus(), status);
    // QTRY is used because the handler may be called after finished() is already true; it must
    // fire exactly once.
    QTRY_COMPARE(run.handlerCalls.load(), 1);
}

void ProcessGroupTaskTest::childSeesExactlyWhatItWasGiven()
{
    QTemporaryDir directory;
    // Set in the test's own environment; the env check below shows it does not reach the child,
    // whose environment is exactly the given map.
    qputenv("LUMORA_NOT_PASSED_ON", "1");
    const QMap<QString, QString> environment{{QStringLiteral("ZED"), QStringLiteral("last")},
                                             {QStringLiteral("ALPHA"), QStringLiteral("a b=c")},
                                             {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    // Created before the spawn so its open descriptors exist while the child starts; the fds check
    // below proves they were not inherited.
    auto unrelated = ProcessPipe::create(); // must not leak into the child
    // The empty argument and "$HOME *" show that arguments are passed as they are, with no shell
    // expansion and no empty entries dropped.
    Run run(fixture(QStringLiteral("report-process")),
            {QStringLiteral("--"), QStringLiteral("two words"), QString(), QStringLiteral("$HOME *")}, directory.path(),
            environment);
    run.task->run();
    QTRY_VERIFY(run.finished());
    QCOMPARE(run.task->terminationStatus(), 0);
    QCOMPARE(run.values("argc"), QStringList{"4"});
    QCOMPARE(run.values("arg"), (QStringList{"--", "two words", "", "$HOME *"}));
    // The canonical path is compared because the temporary directory's path may pass through
    // symbolic links.
    QCOMPARE(run.values("cwd"), QStringList{QDir(directory.path()).canonicalPath()});
    QCOMPARE(run.values("env"), (QStringList{"ALPHA=a b=c", "PATH=/usr/bin:/bin", "ZED=last"}));
    // The program runs in the group the task signals (which it leads, unless the supervisor
    // that stands between it and the application does).
    QCOMPARE(run.values("pgid"), QStringList{QString::number(run.task->processIdentifier())});
    // The child's stdin reads as end of file.
    QCOMPARE(run.values("stdin"), QStringList{"eof"});
    // The fixture reports its open descriptors as one space-separated list on an "fds=" line.
    const QStringList fds = run.values("fds").value(0).split(' ', Qt::SkipEmptyParts);
    QVERIFY(!fds.contains(QString::number(unrelated->readDescriptor())));
    QVERIFY(!fds.contains(QString::number(unrelated->writeDescriptor())));
    QCOMPARE(run.err, QByteArray("to stderr\n"));
}

void ProcessGroupTaskTest::childGetsDefaultSignalsWhateverTheParentSet()
{
    // The application may ignore SIGINT or block SIGTERM for its own shutdown handling; a
    // child that inherited either could not be stopped.
    struct sigaction ignore {};
    // SIGINT is set to ignored and SIGTERM is blocked on this thread only while run() spawns the
    // child, and both are restored straight afterwards.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGINT, &ignore, &previous);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);

    Run run(fixture(QStringLiteral("report-process")), {});
    run.task->run();

    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(SIGINT, &previous, nullptr);
    QTRY_VERIFY(run.finished());
    // Signals 1 to 31; the C library keeps two real-time signals of its own ignored.
    const auto standardSignals = [&](const char *key) {
        // Parses the hexadecimal mask from the status line and keeps its low 31 bits; a missing
        // line would give 0, which is why the line count is checked first.
        return run.values(QString::fromLatin1(key)).value(0).toULongLong(nullptr, 16) & 0x7fffffffULL;
    };
    QCOMPARE(run.values("SigIgn").size(), 1);
    QCOMPARE(standardSignals("SigIgn"), 0ULL);
    QCOMPARE(standardSignals("SigBlk"), 0ULL);
}

void ProcessGroupTaskTest::spawnFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QVariant>("directory");
    QTest::addColumn<QString>("message");
    QTemporaryDir scratch;
    // Auto-remove is turned off because the file must still exist when the rows run, after this
    // data function has returned.
    scratch.setAutoRemove(false);
    const QString notExecutable = scratch.filePath(QStringLiteral("notes.txt"));
    QFile file(notExecutable);
    file.open(QIODevice::WriteOnly);
    // The file holds a shebang but has no execute permission, so the launch fails with Permission
    // denied.
    file.write("#!/bin/sh\n");
    // The message names only the program's file name, so "/nonexistent/codex" becomes "codex".
    QTest::newRow("missing program") << "/nonexistent/codex" << QVariant()
                                     << "Could not start codex: No such file or directory";
    QTest::newRow("not executable") << notExecutable << QVariant() << "Could not start notes.txt: Permission denied";
    // The change of directory happens inside the spawn, so it is the start that fails.
    QTest::newRow("missing working directory")
        << "/bin/true" << QVariant("/nonexistent/folder") << "Could not start true: No such file or directory";
}

void ProcessGroupTaskTest::spawnFailures()
{
    QFETCH(QString, program);
    QFETCH(QVariant, directory);
    QFETCH(QString, message);
    auto stdoutPipe = ProcessPipe::create();
    auto stderrPipe = ProcessPipe::create();
    auto task = std::make_shared<ProcessGroupTask>(
        program, QStringList{}, directory.isNull() ? std::nullopt : std::optional(directory.toString()),
        QMap<QString, QString>{}, stdoutPipe, stderrPipe);
    bool called = false;
    task->terminationHandler = [&](ProcessGroupTask &) { called = true; };
    try {
        // run() must throw ProcessLaunchError; QFAIL is reached only if it returns normally.
        task->run();
        QFAIL("the spawn should have failed");
    } catch (const ProcessLaunchError &error) {
        QCOMPARE(error.message(), message);
    }
    QVERIFY(!task->hasStarted());
    QVERIFY(!task->isRunning());
    // After a failed launch the process identifier stays 0.
    QCOMPARE(task->processIdentifier(), 0);
    // The parent's write ends are closed, so a reader would see end of file.
    QCOMPARE(stdoutPipe->writeDescriptor(), -1);
    QCOMPARE(stderrPipe->writeDescriptor(), -1);
    // Waits 50 ms so that a late call to the termination handler would be seen.
    QTest::qWait(50);
    QVERIFY(!called);
}

void ProcessGroupTaskTest::signalReachesTheWholeGroup()
{
    // The shell starts a background sleep, prints its pid as "background=", and waits for it, so
    // the group holds two processes.
    Run run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 600 & echo background=$!; wait")});
    run.task->run();
    QTRY_VERIFY(!run.values("background").isEmpty());
    const pid_t background = run.values("background").first().toInt();
    QVERIFY(processExists(background));
    QVERIFY(run.task->isRunning());
    // The signal goes to the whole group, reaching both the shell and the sleep.
    run.task->sendSignal(SIGTERM);
    QTRY_VERIFY(run.finished());
    QCOMPARE(run.task->terminationStatus(), 143);
    // The background process may linger unreaped for a while, so either its disappearance or the
    // end of the whole group is accepted before the group itself must be gone.
    QTRY_VERIFY(!processExists(background) || !run.task->isGroupAlive());
    QTRY_VERIFY(!run.task->isGroupAlive());
}

void ProcessGroupTaskTest::exitIsReportedWhileADescendantHoldsThePipe()
{
    Run run(fixture(QStringLiteral("background-holder")), {QStringLiteral("1")});
    run.task->run();
    // The exit is reported while the fixture's descendant still holds stdout open and the group is
    // still alive.
    QTRY_VERIFY(run.task->hasExited());
    QCOMPARE(run.task->terminationStatus(), 0);
    QVERIFY(!run.outReader->reachedEndOfFile());
    QVERIFY(run.task->isGroupAlive());
    // End of file arrives only once the descendant lets go of the pipe, which is allowed up to 10
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(run.outReader->reachedEndOfFile(), 10000);
    // stderr is accepted either already at end of file or reaching it while waiting.
    QVERIFY(run.errReader->reachedEndOfFile() || QTest::qWaitFor([&] { return run.errReader->reachedEndOfFile(); }));
}

void ProcessGroupTaskTest::taskThatNeverStartedSendsNothing()
{
    // A process identifier of 0 would signal this test's own group.
    auto task =
        std::make_shared<ProcessGroupTask>(QStringLiteral("/bin/true"), QStringList{}, std::nullopt,
                                           QMap<QString, QString>{}, ProcessPipe::create(), ProcessPipe::create());
    // Signalling a task that never started must not reach any process.
    task->sendSignal(SIGTERM);
    QVERIFY(!task->isRunning());
    QVERIFY(!task->isGroupAlive());
}

void ProcessGroupTaskTest::pausedReaderLeavesThePipeAlone()
{
    // Paused, nothing is taken while the program writes and exits; resumed, everything comes
    // with its end; a drain reads even while paused.
    Run run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf 'one\\ntwo\\n'; printf err >&2")});
    // stdout is paused before run(), so nothing is read from it while the program writes and
    // exits.
    run.outReader->setPaused(true);
    run.task->run();
    // Only stderr is read; stdout stays empty and not at end of file until it is resumed.
    QTRY_VERIFY(run.task->hasExited() && run.errReader->reachedEndOfFile());
    QCOMPARE(run.err, QByteArray("err"));
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!run.outReader->reachedEndOfFile());
    run.outReader->setPaused(false);
    QTRY_VERIFY(run.finished());
    QCOMPARE(run.out, QByteArray("one\ntwo\n"));

    Run drained(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf rest")});
    drained.outReader->setPaused(true);
    drained.task->run();
    QTRY_VERIFY(drained.task->hasExited());
    // drainAvailable() reads what is pending even though the reader is still paused.
    drained.outReader->drainAvailable();
    QCOMPARE(drained.out, QByteArray("rest"));
}

QTEST_GUILESS_MAIN(ProcessGroupTaskTest)
#include "tst_processgrouptask.moc"
