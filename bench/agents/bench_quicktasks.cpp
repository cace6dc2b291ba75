// SPDX-License-Identifier: MIT
// Quick-task throughput and list cost, measured in one run, with the application's own
// allocator settings:
//  1.+2. rounds, each the fake Codex's stream piped through `cat > /dev/null` (the peer: moving
//     the bytes) and then the same stream as a quick task (lines read on the main thread, every
//     line into the raw log by the writer thread, wanted events parsed, the list written at
//     most every 250 ms) with 100 sessions listed, and the longest gap of a 5 ms timer
//     meanwhile, beside an idle event loop's for as long right after (the machine's own share
//     of a stall); each round's ratio, with the load average at its start;
//  3. the application side's peak resident memory;
//  4. list writes of 100 and 1000 sessions of about 2 KB (the bench's sessions), and of 1000
//     sessions of about 20 KB (long answers): what the main thread spends when one session
//     changed since the last write, when none is known yet (the first write), the time until
//     the file is on disk, and a fresh encoding of the whole list;
//  0. submit with a login shell that takes 1 s: how long the main thread is held, against
//     the time the program's check then takes in the background;
//  5. peak memory of a task whose output is one line without end, 25 MB against 100 MB (each
//     in a process of its own: `bench_quicktasks --runaway MB` prints its peak).
// Usage: bench_quicktasks [megabytes] [--rounds N] [--busy N] [--streams-only]
//   megabytes: the stream's size (default 300); --rounds: cat/quick-task pairs (default 3);
//   --busy: that many busy loops run beside the streams (the machine's own load counts too);
//   --streams-only: 1.-3. alone.
#include "agents/QuickTaskManager.h"
#include "common/ProcessMemory.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace lumora;

namespace {

qint64 peakResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// CPU time of the calling thread.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QList<QuickTaskSession> hundredSessions(int answerRepeats = 15)
{
    QList<QuickTaskSession> sessions;
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < 100; ++i) {
        QuickTaskSession s;
        s.id = QUuid::createUuid();
        s.backend = QuickTaskCLIBackend(i % 3);
        s.prompt = QStringLiteral("Refactor the module %1 so that the tests pass; keep the public interface. ")
                       .arg(i)
                       .repeated(3);
        s.workingDirectory = QStringLiteral("/home/user/src/project-%1").arg(i % 7);
        s.attachments = {
            {QUuid::createUuid(), QStringLiteral("/home/user/src/project/notes-%1.md").arg(i), false},
            {QUuid::createUuid(),
             QStringLiteral(
                 "/home/user/.local/share/Lumora/ImportedAttachments/2026-01-01 09.00.00 ABCDEF Pasted Image.png"),
             true}};
        s.sourceContext = QuickTaskSourceContext{QStringLiteral("XTerm"), 1000 + i};
        s.startedAt = start.addSecs(i * 60);
        s.finishedAt = s.startedAt.addSecs(45);
        s.status = QuickTaskSession::Status::Succeeded;
        s.finalResponse = QStringLiteral("The change is done: the module now exposes one function per step. ")
                              .repeated(answerRepeats);
        s.threadID = QStringLiteral("0199a8c2-%1").arg(i);
        s.exitStatus = 0;
        sessions.append(s);
    }
    return sessions;
}

void writeExecutable(const QString &path, const QByteArray &script)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(script);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QuickTaskSession startedSession(QFuture<QuickTaskSession> started)
{
    while (!started.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return started.result();
}

QList<QuickTaskSession> sessions(int count, int answerRepeats)
{
    QList<QuickTaskSession> list;
    while (list.size() < count)
        list += hundredSessions(answerRepeats);
    return list;
}

struct ListWriteCost {
    double changedMs; // main thread, one session changed since the last write
    double firstMs;   // main thread, nothing encoded before
    double onDiskMs;  // until the file is replaced on disk (flushed)
    double freshEncodeMs;
    qint64 bytes;
};

ListWriteCost measureListWrites(int count, int answerRepeats)
{
    QList<QuickTaskSession> listed = sessions(count, answerRepeats);
    constexpr int writes = 20;
    ListWriteCost cost{};
    QElapsedTimer clock;
    {
        QuickTaskManager manager;
        manager.setSessions(listed);
        clock.start();
        manager.persistSessions();
        cost.firstMs = clock.nsecsElapsed() / 1e6;
        manager.finishWrites();
        qint64 mainThreadNs = 0;
        qint64 onDiskNs = 0;
        for (int i = 0; i < writes; ++i) {
            // As while a run reports: its answer changed since the last write.
            listed[i % listed.size()].finalResponse = QStringLiteral("Progress report %1").arg(i);
            manager.setSessions(listed);
            clock.restart();
            manager.persistSessions();
            mainThreadNs += clock.nsecsElapsed();
            manager.finishWrites();
            onDiskNs += clock.nsecsElapsed();
        }
        cost.changedMs = mainThreadNs / 1e6 / writes;
        cost.onDiskMs = onDiskNs / 1e6 / writes;
        cost.bytes = QFileInfo(QuickTaskStore::sessionsFileURL()).size();
    }
    clock.restart();
    for (int i = 0; i < writes / 4; ++i)
        QuickTaskStore::encodeSessions(listed);
    cost.freshEncodeMs = clock.nsecsElapsed() / 1e6 / (writes / 4);
    return cost;
}

} // namespace

// One runaway task in this process; prints the peak resident memory in KB.
int runaway(const QString &megabytes, const QString &fakeCodex)
{
    qputenv("LUMORA_BENCH_MEGABYTES", megabytes.toUtf8());
    qputenv("LUMORA_BENCH_NO_NEWLINES", "1");
    qputenv("CODEX_BIN_PATH", QFile::encodeName(fakeCodex));
    QuickTaskStore::ensureDirectoriesExist();
    QuickTaskManager manager;
    const QuickTaskSession started =
        startedSession(manager.startTask(QStringLiteral("Runaway"), std::nullopt, {},
                                         {QStringLiteral("m"), QStringLiteral("low")}, QuickTaskCLIBackend::Codex));
    while (manager.session(started.id)->isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%lld %lld\n", peakResidentKilobytes(), QFileInfo(QuickTaskStore::sessionsFileURL()).size());
    return 0;
}

// Peak memory and list size of a runaway task of `megabytes`, measured in a child process.
QList<qint64> measureRunaway(const QString &megabytes, const QString &dataHome)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--runaway"), megabytes});
    child.waitForFinished(-1);
    QList<qint64> numbers;
    for (const QByteArray &part : child.readAllStandardOutput().trimmed().split(' '))
        numbers.append(part.toLongLong());
    return numbers.size() == 2 ? numbers : QList<qint64>{-1, -1};
}

struct StreamRound {
    double loadAverage = 0; // of the last minute, at the round's start
    double catSeconds = 0;
    double taskSeconds = 0;
    double mainThreadCpu = 0;
    qint64 longestGapNs = 0;
    double longestGapCpu = 0;
    qint64 idleLongestGapNs = 0; // an idle event loop's, just after, for as long
    QuickTaskSession done;
};

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// One quick task of the fake Codex's stream, to its end, with a 5 ms timer standing for the
// interface: the longest gap between its ticks is the stall.
void streamQuickTask(QuickTaskManager &manager, StreamRound &round)
{
    const QuickTaskSession started =
        startedSession(manager.startTask(QStringLiteral("Stream"), std::nullopt, {},
                                         {QStringLiteral("m"), QStringLiteral("low")}, QuickTaskCLIBackend::Codex));
    QElapsedTimer clock;
    clock.start();
    const double mainThreadCpuBefore = threadCpuSeconds();
    QElapsedTimer tick;
    tick.start();
    QTimer interfaceTimer;
    interfaceTimer.setTimerType(Qt::PreciseTimer);
    // What the main thread itself ran during that gap: far less than the gap means the
    // machine gave it no processor meanwhile.
    double tickCpu = threadCpuSeconds();
    QObject::connect(&interfaceTimer, &QTimer::timeout, [&] {
        const qint64 gap = tick.nsecsElapsed();
        const double cpu = threadCpuSeconds();
        if (gap > round.longestGapNs) {
            round.longestGapNs = gap;
            round.longestGapCpu = cpu - tickCpu;
        }
        tick.restart();
        tickCpu = cpu;
    });
    interfaceTimer.start(5);
    while (manager.session(started.id)->isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    interfaceTimer.stop();
    round.taskSeconds = clock.nsecsElapsed() / 1e9;
    round.mainThreadCpu = threadCpuSeconds() - mainThreadCpuBefore;
    round.done = *manager.session(started.id);
}

// The longest gap of a 5 ms timer in an event loop with nothing else to do, over `seconds`:
// what the machine's load alone makes of the interface's timer.
qint64 idleLoopLongestGap(double seconds)
{
    QElapsedTimer tick;
    qint64 longest = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longest = std::max(longest, tick.nsecsElapsed());
        tick.restart();
    });
    QElapsedTimer clock;
    clock.start();
    tick.start();
    timer.start(5);
    while (clock.nsecsElapsed() < qint64(seconds * 1e9))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return longest;
}

// `count` busy loops at normal priority, as other programs' work on a loaded machine.
QList<QProcess *> startBusyLoops(int count)
{
    QList<QProcess *> loops;
    for (int i = 0; i < count; ++i) {
        auto *loop = new QProcess;
        loop->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        loops.append(loop);
    }
    return loops;
}

void stopBusyLoops(const QList<QProcess *> &loops)
{
    for (QProcess *loop : loops) {
        loop->kill();
        loop->waitForFinished();
        delete loop;
    }
}

int main(int argc, char **argv)
{
    // As the application does, before anything is allocated.
    ProcessMemory::applyAllocatorSettings();
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--runaway")
        return runaway(QString::fromLocal8Bit(argv[2]),
                       QCoreApplication::applicationDirPath() + QStringLiteral("/bench_fake_codex"));
    QString megabytes = QStringLiteral("300");
    int rounds = 3;
    int busy = 0;
    bool streamsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--rounds" && i + 1 < argc)
            rounds = std::max(1, QByteArray(argv[++i]).toInt());
        else if (argument == "--busy" && i + 1 < argc)
            busy = std::max(0, QByteArray(argv[++i]).toInt());
        else if (argument == "--streams-only")
            streamsOnly = true;
        else
            megabytes = QString::fromLocal8Bit(argument);
    }
    QTemporaryDir root;
    qputenv("HOME", QFile::encodeName(root.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("SHELL", "/bin/sh");
    qputenv("LUMORA_BENCH_MEGABYTES", megabytes.toUtf8());
    const QString fakeCodex = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_fake_codex");
    qputenv("CODEX_BIN_PATH", QFile::encodeName(fakeCodex));
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskLastWorkingDirectory"), root.path());
    UserDefaults::standard().setValue(QStringLiteral("CompletionNotificationsEnabled"), false);
    QuickTaskStore::ensureDirectoriesExist();

    // The stream's size: once into a file.
    const QString catTarget = root.filePath(QStringLiteral("cat-output.jsonl"));
    QProcess::execute(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("\"$0\" | cat > \"$1\""), fakeCodex, catTarget});
    const double bytes = double(QFileInfo(catTarget).size());
    QFile::remove(catTarget);

    // 1.+2. Rounds: the peer, the same bytes through cat into /dev/null, then the quick task
    // with 100 sessions in the list; the two alternate, so the load falls on both alike.
    QuickTaskManager manager;
    manager.setSessions(hundredSessions());
    int listChanges = 0;
    QObject::connect(&manager, &QuickTaskManager::sessionsChanged, [&] { ++listChanges; });
    const QList<QProcess *> busyLoops = startBusyLoops(busy);
    const qint64 peakBefore = peakResidentKilobytes();
    QElapsedTimer clock;
    clock.start();
    // A first start, apart: the version check of the program is not part of a stream.
    startedSession(manager.startTask(QStringLiteral("Warm-up"), std::nullopt, {},
                                     {QStringLiteral("m"), QStringLiteral("low")}, QuickTaskCLIBackend::Codex));
    const double startSeconds = clock.nsecsElapsed() / 1e9;
    manager.stopTask(manager.sessions().first().id);
    while (manager.sessions().first().isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QList<StreamRound> streamRounds;
    for (int i = 0; i < rounds; ++i) {
        StreamRound round;
        round.loadAverage = loadAverage();
        clock.restart();
        QProcess::execute(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("\"$0\" | cat > /dev/null"), fakeCodex});
        round.catSeconds = clock.nsecsElapsed() / 1e9;
        streamQuickTask(manager, round);
        round.idleLongestGapNs = idleLoopLongestGap(round.taskSeconds);
        streamRounds.append(round);
    }
    stopBusyLoops(busyLoops);
    const qint64 peakAfter = peakResidentKilobytes();
    const QuickTaskSession done = streamRounds.last().done;
    const double rawLogBytes = double(QFileInfo(QuickTaskStore::rawLogURL(done.id)).size());

    const double mb = bytes / (1024.0 * 1024.0);
    std::printf("stream size                      %.1f MB of JSON lines\n", mb);
    QList<double> ratios;
    double longestStallMs = 0;
    double idleLongestMs = 0;
    for (int i = 0; i < streamRounds.size(); ++i) {
        const StreamRound &round = streamRounds.at(i);
        ratios.append(round.catSeconds / round.taskSeconds);
        longestStallMs = std::max(longestStallMs, round.longestGapNs / 1e6);
        idleLongestMs = std::max(idleLongestMs, round.idleLongestGapNs / 1e6);
        std::printf("round %d (load %5.1f)             cat > /dev/null %.2f s (%.0f MB/s); quick task %.2f s (%.0f "
                    "MB/s): %.2f x\n"
                    "                                 main thread busy %.2f s; longest 5 ms-timer stall %.1f ms, the "
                    "main thread ran %.1f ms of it\n"
                    "                                 an idle event loop's longest 5 ms-timer gap right after, as "
                    "long: %.1f ms\n",
                    i + 1, round.loadAverage, round.catSeconds, mb / round.catSeconds, round.taskSeconds,
                    mb / round.taskSeconds, ratios.last(), round.mainThreadCpu, round.longestGapNs / 1e6,
                    round.longestGapCpu * 1e3, round.idleLongestGapNs / 1e6);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("quick task speed / cat speed     median %.2f x, lowest %.2f x, over %lld rounds (%d busy loops "
                "beside; load now %.1f on %d processors)\n",
                ratios.at(ratios.size() / 2), ratios.first(), static_cast<long long>(ratios.size()), busy,
                loadAverage(), QThread::idealThreadCount());
    std::printf(
        "longest interface stall          %.1f ms over all rounds, an idle event loop's %.1f ms (first start with "
        "its version check %.2f s, apart)\n",
        longestStallMs, idleLongestMs, startSeconds);
    std::printf("raw log written                  %.1f MB; status %s, final response \"%s\"\n",
                rawLogBytes / (1024.0 * 1024.0), qPrintable(rawValue(done.status)),
                qPrintable(done.finalResponse.value_or(QString())));
    std::printf("list writes during the rounds    %d (at most one per 250 ms)\n", listChanges);
    std::printf("peak resident memory (app side)  %lld KB before the rounds, %lld KB after\n", peakBefore, peakAfter);
    std::fflush(stdout);
    if (streamsOnly)
        return done.status == QuickTaskSession::Status::Succeeded ? 0 : 1;

    // 4. List writes.
    manager.setSessions({});
    manager.finishWrites();
    const ListWriteCost list100 = measureListWrites(100, 15);
    const ListWriteCost list1000 = measureListWrites(1000, 15);
    const ListWriteCost list1000Long = measureListWrites(1000, 300);

    // 0. Submitting with a slow login shell: the main thread must not wait for it.
    const QString slowShell = root.filePath(QStringLiteral("slow-login-shell"));
    const QString claude = root.filePath(QStringLiteral("claude"));
    QFile::remove(slowShell);
    QFile::remove(claude);
    writeExecutable(slowShell, "#!/bin/sh\nsleep 1\nexec /bin/sh \"$@\"\n");
    writeExecutable(claude, "#!/bin/sh\n[ \"$1\" = --version ] && echo '1.0.0 (bench)'\nexit 0\n");
    qputenv("SHELL", QFile::encodeName(slowShell));
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(claude));
    clock.restart();
    QFuture<QuickTaskSession> submitted =
        manager.startTask(QStringLiteral("Slow shell"), std::nullopt, {},
                          {QStringLiteral("sonnet"), QStringLiteral("low")}, QuickTaskCLIBackend::Claude);
    const double submitMilliseconds = clock.nsecsElapsed() / 1e6;
    startedSession(submitted);
    const double startedMilliseconds = clock.nsecsElapsed() / 1e6;
    qputenv("SHELL", "/bin/sh");

    // 5. Runaway output: memory must not follow the output's size.
    const QList<qint64> runaway25 = measureRunaway(QStringLiteral("25"), root.filePath(QStringLiteral("runaway25")));
    const QList<qint64> runaway100 = measureRunaway(QStringLiteral("100"), root.filePath(QStringLiteral("runaway100")));

    std::printf("submit, login shell of 1 s       main thread held %.2f ms; running after %.0f ms (%.3f x)\n",
                submitMilliseconds, startedMilliseconds, submitMilliseconds / startedMilliseconds);
    const auto printList = [](const char *label, const ListWriteCost &cost) {
        std::printf("%s  main thread %.2f ms with one session changed, %.2f ms the first time;\n"
                    "                                 on disk after %.2f ms; %lld bytes; a fresh encoding %.2f ms\n",
                    label, cost.changedMs, cost.firstMs, cost.onDiskMs, cost.bytes, cost.freshEncodeMs);
    };
    printList("list write, 100 x 2 KB       ", list100);
    printList("list write, 1000 x 2 KB      ", list1000);
    printList("list write, 1000 x 20 KB     ", list1000Long);
    std::printf("one line without end, 25 MB      peak %lld KB, sessions.json %lld bytes\n", runaway25[0],
                runaway25[1]);
    std::printf("one line without end, 100 MB     peak %lld KB, sessions.json %lld bytes\n", runaway100[0],
                runaway100[1]);
    std::printf("runaway peak 100 MB / 25 MB      %.2f x\n", double(runaway100[0]) / double(runaway25[0]));
    return done.status == QuickTaskSession::Status::Succeeded ? 0 : 1;
}
