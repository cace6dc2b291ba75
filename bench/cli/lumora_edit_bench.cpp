// SPDX-License-Identifier: MIT
// Runs the real lumora-edit repeatedly while playing the application: owns "zq.lumora" (so
// the tool starts nothing), watches the request folder with inotify and answers at once.
// Reports, per run and as median/min/max: the time from starting the tool to its request
// file existing, from the response file appearing to the tool's exit, and the tool's peak
// resident memory. Every run also starts minimal_request_writer (the least a Qt program does
// for the same write), timed the same way to the same inotify event, the two in turn so that
// the machine's load falls on both alike; the ratio of the medians is the figure to compare.
#include "lumora/ComposerResponse.h"
#include "lumora/FileStore.h"
#include "lumora/RequestFileIO.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace lumora;

namespace {

struct Sample {
    double startToRequestMs = 0;
    double responseToExitMs = 0;
    double peakMegabytes = 0;
};

double nowMs()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1e6;
}

// Waits for "<UUID>.json" to be renamed or created into the watched folder.
std::optional<QUuid> waitForRequest(int watch, int timeoutMs)
{
    alignas(inotify_event) char buffer[4096];
    const double deadline = nowMs() + timeoutMs;
    while (nowMs() < deadline) {
        pollfd descriptor{watch, POLLIN, 0};
        if (::poll(&descriptor, 1, int(deadline - nowMs()) + 1) <= 0)
            continue;
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            const QString name = QString::fromUtf8(event->name);
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            if (const auto id = RequestFileIO::requestIdentifier(name))
                return id;
        }
    }
    return std::nullopt;
}

// Both programs are started and timed by this one function, to the same inotify event.
struct Started {
    pid_t pid = 0;
    std::optional<QUuid> id; // of the request that appeared, if one did
    double startToRequestMs = 0;
};

std::optional<Started> startUntilRequest(const QList<QByteArray> &command, int watch)
{
    std::vector<char *> arguments;
    for (const QByteArray &argument : command)
        arguments.push_back(const_cast<char *>(argument.constData()));
    arguments.push_back(nullptr);
    const double started = nowMs();
    pid_t pid = 0;
    if (::posix_spawn(&pid, arguments.front(), nullptr, nullptr, arguments.data(), environ) != 0)
        return std::nullopt;
    const auto id = waitForRequest(watch, 30000);
    return Started{pid, id, nowMs() - started};
}

// `answerDelayMs`: how long "the user" edits before the answer is written. The tool is then
// asleep in its wait, as it is in real use, rather than still starting up.
std::optional<Sample> measure(const QByteArray &tool, const QByteArray &file, int watch, int answerDelayMs)
{
    const auto start = startUntilRequest({tool, file}, watch);
    if (!start)
        return std::nullopt;
    const auto [pid, id, startToRequestMs] = *start;
    if (!id) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    ::usleep(useconds_t(answerDelayMs) * 1000);
    ComposerResponse response;
    response.id = *id;
    response.respondedAt = QDateTime::currentDateTimeUtc();
    response.disposition = ComposerResponse::Disposition::Submitted;
    response.updatedText = QStringLiteral("edited");
    RequestFileIO::writeResponse(response); // the atomic rename is its last step
    const double answered = nowMs();
    RequestFileIO::markRequestCompleted(*id);
    RequestFileIO::retireCompletedRequestArtifacts(*id);

    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double exited = nowMs();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Sample{startToRequestMs, exited - answered, double(usage.ru_maxrss) / 1024.0};
}

// The peer: started the same way, timed to the same event; it exits on its own.
std::optional<double> measurePeer(const QByteArray &peer, const QByteArray &file, const QByteArray &queue, int watch)
{
    const auto start = startUntilRequest({peer, file, queue}, watch);
    if (!start)
        return std::nullopt;
    int status = 0;
    ::waitpid(start->pid, &status, 0);
    if (!start->id || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    QFile::remove(FileStore::requestURL(*start->id));
    return start->startToRequestMs;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void summarise(const char *label, std::vector<double> values, const char *unit)
{
    const double middle = median(values);
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %8.2f %s   min %8.2f   max %8.2f\n", label, middle, unit, values.front(), values.back());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    auto option = [&](const QString &name, const QString &fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
    };
    const int runs = option(QStringLiteral("--runs"), QStringLiteral("30")).toInt();
    const int size = option(QStringLiteral("--size"), QStringLiteral("2000")).toInt();
    const int delay = option(QStringLiteral("--answer-delay"), QStringLiteral("500")).toInt();
    const QByteArray tool = QFile::encodeName(
        QFileInfo(option(QStringLiteral("--tool"), QStringLiteral("lumora-edit"))).absoluteFilePath());
    const QByteArray peer = QFile::encodeName(
        QFileInfo(option(QStringLiteral("--peer"),
                         QCoreApplication::applicationDirPath() + QStringLiteral("/minimal_request_writer")))
            .absoluteFilePath());

    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    FileStore::ensureDirectoriesExist();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()
        || bus.interface()->registerService(QStringLiteral("zq.lumora")).value()
            != QDBusConnectionInterface::ServiceRegistered) {
        std::fputs("bench: needs a session bus on which zq.lumora is free (run it under dbus-run-session)\n", stderr);
        return 1;
    }

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, QFile::encodeName(FileStore::requestsDirectory()).constData(), IN_MOVED_TO | IN_CREATE);

    const QString file = root.filePath(QStringLiteral("prompt.md"));
    const QByteArray text =
        QByteArray("Refactor the parser and keep the tests green. ").repeated(size / 47 + 1).left(size);

    std::printf("lumora-edit: %d runs, %d-byte file, answer after %d ms, DISPLAY=%s\n", runs, size, delay,
                qgetenv("DISPLAY").constData());
    std::printf("%4s %18s %18s %12s %18s\n", "run", "start→request ms", "response→exit ms", "peak MB",
                "peer start→request");
    std::vector<double> startToRequest, responseToExit, peak, peerStartToRequest;
    const QByteArray queue = QFile::encodeName(FileStore::requestsDirectory());
    for (int run = 1; run <= runs; ++run) {
        QFile prompt(file);
        if (!prompt.open(QIODevice::WriteOnly) || prompt.write(text) != text.size())
            return 1;
        prompt.close();
        std::optional<double> peerSample;
        if (run % 2)
            peerSample = measurePeer(peer, QFile::encodeName(file), queue, watch);
        const auto sample = measure(tool, QFile::encodeName(file), watch, delay);
        if (!(run % 2))
            peerSample = measurePeer(peer, QFile::encodeName(file), queue, watch);
        if (!sample || !peerSample) {
            std::fprintf(stderr, "bench: run %d failed\n", run);
            return 1;
        }
        std::printf("%4d %18.2f %18.2f %12.2f %18.2f\n", run, sample->startToRequestMs, sample->responseToExitMs,
                    sample->peakMegabytes, *peerSample);
        peerStartToRequest.push_back(*peerSample);
        startToRequest.push_back(sample->startToRequestMs);
        responseToExit.push_back(sample->responseToExitMs);
        peak.push_back(sample->peakMegabytes);
    }
    std::puts("");
    summarise("start -> request file", startToRequest, "ms");
    summarise("minimal Qt program: start -> file", peerStartToRequest, "ms");
    std::printf("%-34s x%.2f (medians, this run)\n", "lumora-edit / minimal Qt program",
                median(startToRequest) / median(peerStartToRequest));
    summarise("response file -> exit", responseToExit, "ms");
    summarise("peak resident memory", peak, "MB");
    std::puts("(response → exit: lumora-edit is woken by the response's arrival in Responses)");
    return 0;
}
