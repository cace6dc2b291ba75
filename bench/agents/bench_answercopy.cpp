// SPDX-License-Identifier: MIT
// Copying a long quick-task answer, measured in one run: a Claude task (a stand-in program)
// answers with N MB of lines (default 20); its Copy puts the whole answer on the clipboard,
// and xclip reads it as another program would. Reported for each round: the bytes xclip got
// and whether they are the answer's, the time from Copy to xclip's last byte, and the longest
// gap of a 5 ms timer on the main thread meanwhile; beside it the peer, the same text put on
// the clipboard with QClipboard::setText and read the same way (the two alternate), and the
// longest gap of an idle event loop for as long as the Copy took; and the load average
// before and after. Needs an X display.
// Usage: bench_answercopy [megabytes]
#include "agents/QuickTaskManager.h"
#include "shell/QuickTaskResults.h"

#include "platform/notifications/RecordingNotificationCenter.h"
#include "platform/x11/ClipboardTextServer.h"

#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace lumora;

namespace {

// The longest pause between the ticks of a 5 ms timer while it runs.
class GapMeter {
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceTick.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_sinceTick.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return std::max(m_longest, m_sinceTick.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

struct Round {
    qint64 bytes = 0;
    bool identical = false;
    qint64 milliseconds = 0;
    qint64 longestGap = 0;
};

void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Whether this process holds the clipboard: through QClipboard, or served from its thread.
bool holdsClipboard()
{
    return QGuiApplication::clipboard()->ownsClipboard() || ClipboardTextServer::instance().servedText();
}

// Puts the text on the clipboard with `copy` and has xclip read it back, into a file: what
// xclip gives is compared after the round, so that taking it in does not count as a stall.
Round measure(const std::function<void()> &copy, const QByteArray &expected, const QString &received)
{
    QGuiApplication::clipboard()->clear();
    runUntil([] { return !holdsClipboard(); });
    GapMeter gaps;
    QElapsedTimer clock;
    gaps.start();
    clock.start();
    copy();
    runUntil(holdsClipboard);
    QProcess xclip;
    xclip.setStandardOutputFile(received);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    runUntil([&] { return xclip.state() == QProcess::NotRunning; });
    Round round;
    round.milliseconds = clock.elapsed();
    round.longestGap = gaps.stop();
    QFile file(received);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    round.bytes = bytes.size();
    round.identical = bytes == expected;
    return round;
}

// The longest gap while the event loop has nothing to do for as long: what the machine's
// load alone costs the main thread.
qint64 idleGap(qint64 milliseconds)
{
    GapMeter gaps;
    QElapsedTimer clock;
    gaps.start();
    clock.start();
    runUntil([&] { return clock.elapsed() >= milliseconds; });
    return gaps.stop();
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().split(' ').mid(0, 3).join(' ') + '\n' : QByteArray("?\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Each figure goes out as soon as it is measured, also into a pipe: a run cut short keeps
    // what it had.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);
    const int megabytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    const int lines = megabytes * 10000; // 100 bytes a line

    QTemporaryDir root;
    qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("SHELL", "/bin/sh");
    QDir().mkpath(root.filePath(QStringLiteral("home")));
    const QString program = root.filePath(QStringLiteral("claude"));
    {
        QFile script(program);
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\ncase \"$1\" in --version) echo '1.0.0 (fake)'; exit 0 ;; esac\n"
                                    "awk 'BEGIN { pad = \"\"; for (j = 0; j < 30; j++) pad = pad \"xé\"; "
                                    "for (i = 1; i <= %1; i++) printf \"%08d %s\\n\", i, pad }'\n")
                         .arg(lines)
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(program));
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskLastWorkingDirectory"),
                                      root.filePath(QStringLiteral("home")));

    QuickTaskStore::ensureDirectoriesExist();
    QuickTaskManager manager;
    RecordingNotificationCenter notifications;
    QuickTaskResults results(manager, &notifications);
    std::optional<QuickTaskSession> started;
    QFuture<QuickTaskSession> starting =
        manager.startTask(QStringLiteral("Answer at length"), std::nullopt, {},
                          {QStringLiteral("sonnet"), QStringLiteral("high")}, QuickTaskCLIBackend::Claude);
    runUntil([&] { return starting.isFinished(); });
    const QUuid id = starting.result().id;
    runUntil([&] { return !manager.session(id)->isRunning(); });
    manager.finishWrites();
    const QString whole = QString::fromUtf8([&] {
                              QFile answer(QuickTaskStore::answerURL(id));
                              answer.open(QIODevice::ReadOnly);
                              return answer.readAll();
                          }())
                              .trimmed();
    const QByteArray expected = whole.toUtf8();
    std::printf("answer: %lld bytes in its file, %lld characters in the list\n", qint64(whole.toUtf8().size()),
                qint64(manager.session(id)->finalResponse.value_or(QString()).size()));

    std::printf("load average (1, 5, 15 min): %s", loadAverage().constData());
    for (int i = 0; i < 3; ++i) {
        const QString received = root.filePath(QStringLiteral("received"));
        const Round lumora = measure([&] { results.copyAnswer(id); }, expected, received);
        const Round peer = measure([&] { QGuiApplication::clipboard()->setText(whole); }, expected, received);
        std::printf("round %d: Copy %lld bytes (%s) in %lld ms, longest main-thread gap %lld ms | "
                    "setText %lld bytes (%s) in %lld ms, longest gap %lld ms | time x%.2f, gap x%.2f\n",
                    i + 1, lumora.bytes, lumora.identical ? "identical" : "DIFFERENT", lumora.milliseconds,
                    lumora.longestGap, peer.bytes, peer.identical ? "identical" : "DIFFERENT", peer.milliseconds,
                    peer.longestGap, double(lumora.milliseconds) / double(std::max<qint64>(peer.milliseconds, 1)),
                    double(lumora.longestGap) / double(std::max<qint64>(peer.longestGap, 1)));
        std::printf("         idle for as long as Copy: longest gap %lld ms\n", idleGap(lumora.milliseconds));
    }
    std::printf("load average (1, 5, 15 min): %s", loadAverage().constData());
    return 0;
}
