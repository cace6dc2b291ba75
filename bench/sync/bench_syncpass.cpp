// SPDX-License-Identifier: MIT
// What one sync pass costs this computer, against the local relay double (HTTPS on 127.0.0.1):
// the client's CPU time (the whole bench process: the relay double is a process of its own, so
// its time and its waits are not counted), requests and bytes sent and received, for a pass
// with nothing open (the host record and the command fetches), an unchanged pass with 10 open
// composers and 20 finished quick tasks with transcripts of 64,000 bytes (the snapshots are
// saved again every pass), and a changed pass (every composer's text and every transcript
// changed since the last pass). Beside each, in the same run: curl sending the same requests
// (the same bodies and headers, signed again with fresh nonces, one process, one connection)
// to the same relay double, and its CPU time less that of a curl that only starts.
// Run: build/bench/sync/bench_syncpass [passes]
#include "BenchSession.h"

#include "composer/ComposerPanelController.h"
#include "lumora/Async.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"
#include "agents/QuickTaskStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

using namespace lumora;

namespace {

// Counts what goes over the wire: request line, headers and body out; body back.
class CountingTransport final : public RelayTransport {
public:
    explicit CountingTransport(RelayTransport &inner) : m_inner(inner) {}
    QFuture<RelayReply> send(const RelayRequest &request) override
    {
        ++requests;
        if (keepRequests)
            kept.append(request);
        sent += request.method.size() + request.url.toEncoded().size() + request.body.size();
        for (const auto &[name, value] : request.headers)
            sent += name.size() + value.size() + 4;
        async::Promise<RelayReply> promise;
        async::whenFinished(m_inner.send(request), &m_context, [this, promise](QFuture<RelayReply> reply) mutable {
            try {
                const RelayReply answer = reply.result();
                received += answer.body.size();
                promise.resolve(answer);
            } catch (...) {
                promise.fail(std::current_exception());
            }
        });
        return promise.future();
    }
    qint64 requests = 0;
    qint64 sent = 0;
    qint64 received = 0;
    bool keepRequests = false;
    QList<RelayRequest> kept;

private:
    RelayTransport &m_inner;
    QObject m_context;
};

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// CPU time (user and system) of this process, all its threads.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Pass {
    double milliseconds = 0;
    double cpuMilliseconds = 0;
    double curlCpuMilliseconds = 0;
    double curlStartMilliseconds = 0;
    qint64 requests = 0;
    qint64 sent = 0;
    qint64 received = 0;
};

// CPU time in ms of one curl run with these arguments, or -1.
double curlCpuMilliseconds(const QList<QByteArray> &arguments)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    // A transfer that failed (curl's status) would make curl look cheap: no figure then.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return (seconds(usage.ru_utime) + seconds(usage.ru_stime)) * 1000.0;
}

// The requests signed afresh (a new nonce and time), as the relay takes each nonce once.
QList<RelayRequest> signedAgain(const QList<RelayRequest> &requests, const LumoraRelaySyncService &relay)
{
    const std::optional<LumoraRelayPairing> pairing = relay.currentPairing();
    if (!pairing)
        return {};
    const QByteArray authKey = LumoraRelaySyncService::keys(pairing->roomSecret).authKey;
    const QString roomPrefix = QStringLiteral("/v1/rooms/") + pairing->roomID;
    QList<RelayRequest> signedRequests;
    for (RelayRequest request : requests) {
        const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
        const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
        const QString roomPath = request.url.path().mid(roomPrefix.size());
        const QByteArray signature = LumoraRelaySyncService::signature(authKey, request.method, roomPath, timestamp,
                                                                       nonce, relay.deviceID(), request.body);
        for (auto &[name, value] : request.headers) {
            if (name == "X-Lumora-Timestamp")
                value = timestamp;
            else if (name == "X-Lumora-Nonce")
                value = nonce;
            else if (name == "X-Lumora-Signature")
                value = signature;
        }
        signedRequests.append(request);
    }
    return signedRequests;
}

// Sends the requests with one curl process over one connection; its CPU time in ms, or -1.
double curlCpuMilliseconds(const QList<RelayRequest> &requests, const QString &folder, const QString &caFile)
{
    QDir().mkpath(folder);
    QByteArray config;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const RelayRequest &request = requests.at(i);
        if (i > 0)
            config += "next\n";
        // Each transfer after "next" starts from curl's defaults again: trust and failure too.
        config += "cacert = \"" + QFile::encodeName(caFile) + "\"\nfail\n";
        config += "url = \"" + request.url.toEncoded() + "\"\nrequest = \"" + request.method + "\"\n";
        for (const auto &[name, value] : request.headers)
            config += "header = \"" + name + ": " + value + "\"\n";
        if (!request.body.isEmpty()) {
            const QString body = folder + QStringLiteral("/body-%1").arg(i);
            QFile file(body);
            if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size())
                return -1;
            config += "data-binary = \"@" + QFile::encodeName(body) + "\"\n";
        }
        config += "output = \"/dev/null\"\n";
    }
    const QString configPath = folder + QStringLiteral("/curl.config");
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return -1;
    file.close();
    return curlCpuMilliseconds({"curl", "--silent", "--show-error", "--config", QFile::encodeName(configPath)});
}

struct Peer {
    QString folder;
    QString caFile;
    const LumoraRelaySyncService *relay = nullptr;
};

// The median pass by the client's CPU time (curl's figures are medians of their own); `change` runs before each pass, outside the measure.
Pass measure(LumoraSyncCoordinator &coordinator, CountingTransport &counter, int passes, const Peer &peer,
             const std::function<void()> &change = {})
{
    QList<Pass> runs;
    for (int i = 0; i < passes; ++i) {
        if (change)
            change();
        counter.requests = counter.sent = counter.received = 0;
        counter.kept.clear();
        counter.keepRequests = true;
        bool done = false;
        const auto connection =
            QObject::connect(&coordinator, &LumoraSyncCoordinator::passFinished, [&] { done = true; });
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = processCpuSeconds();
        coordinator.requestSyncNow();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double cpu = (processCpuSeconds() - cpuBefore) * 1000.0;
        Pass pass{double(clock.nsecsElapsed()) / 1e6, cpu, 0, 0, counter.requests, counter.sent, counter.received};
        QObject::disconnect(connection);
        counter.keepRequests = false;
        if (peer.relay) {
            // curl's own start (loading its libraries), apart from what it spends on the requests.
            pass.curlStartMilliseconds = curlCpuMilliseconds({"curl", "--version"});
            pass.curlCpuMilliseconds =
                curlCpuMilliseconds(signedAgain(counter.kept, *peer.relay), peer.folder, peer.caFile);
        }
        runs.append(pass);
    }
    // Each figure's own median: curl's start and its whole run vary apart from the client.
    const auto median = [&runs](double Pass::*figure) {
        QList<double> values;
        for (const Pass &pass : runs)
            values.append(pass.*figure);
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    const double curl = median(&Pass::curlCpuMilliseconds);
    const double curlStart = median(&Pass::curlStartMilliseconds);
    std::sort(runs.begin(), runs.end(),
              [](const Pass &a, const Pass &b) { return a.cpuMilliseconds < b.cpuMilliseconds; });
    Pass middle = runs.at(runs.size() / 2);
    middle.curlCpuMilliseconds = curl;
    middle.curlStartMilliseconds = curlStart;
    return middle;
}

void report(const char *name, const Pass &pass)
{
    const double curlWork = pass.curlCpuMilliseconds - pass.curlStartMilliseconds;
    std::printf(
        "%-24s client CPU %6.1f ms | curl %6.1f ms, less its start %5.1f ms: %6.1f ms | client / curl %.2f x"
        " | %3lld requests %8lld bytes sent %6lld received (the pass took %.0f ms, mostly the relay double's)\n",
        name, pass.cpuMilliseconds, pass.curlCpuMilliseconds, pass.curlStartMilliseconds, curlWork,
        pass.cpuMilliseconds / curlWork, static_cast<long long>(pass.requests), static_cast<long long>(pass.sent),
        static_cast<long long>(pass.received), pass.milliseconds);
}

} // namespace

int main(int argc, char **argv)
{
    // Each figure goes out as soon as it is measured, also into a pipe: a run cut short keeps
    // what it had.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    bench::useFoldersIn(dir);
    QApplication application(argc, argv);
    const int passes = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 9;

    test::RelayDouble relayDouble;
    if (!bench::startRelayDouble(relayDouble, dir))
        return 1;
    QNetworkAccessManager network;
    NetworkRelayTransport https(network, relayDouble.sslConfiguration());
    CountingTransport counter(https);
    InMemorySecretStore secrets;
    LumoraRelaySyncService relay(QUrl(relayDouble.base()), PairingDomain{UserDefaults::standard(), secrets}, counter,
                                 QStringLiteral("DEVICE-BENCH"));
    const auto link = relay.pairingURL(SyncHostIdentity::current(UserDefaults::standard(), relay.deviceID()));
    while (!link.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    LumoraSyncCoordinator coordinator(relay, UserDefaults::standard(), dir.filePath(QStringLiteral("handled")));
    // Both kinds of command are served, so each pass fetches them as the application does.
    coordinator.externalEditorCommandRunner = [](const LumoraExternalEditorCommand &) {};
    coordinator.quickTaskCommandRunner = [](const LumoraQuickTaskCommand &, const QList<ScratchAttachment> &) {
        return async::failed<QuickTaskSession>(Error(QStringLiteral("not in the bench")));
    };
    const Peer peer{dir.filePath(QStringLiteral("curl")), relayDouble.certificatePath(), &relay};
    std::printf("median of %d passes each (by the client's CPU time); load average %.1f\n", passes, loadAverage());
    report("nothing open", measure(coordinator, counter, passes, peer));

    QList<ComposerPanelController *> panels;
    for (int i = 0; i < 10; ++i)
        panels.append(new ComposerPanelController(
            std::nullopt, QStringLiteral("A prompt of some length. ").repeated(20), {}, std::nullopt));
    QList<QuickTaskSession> sessions;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QuickTaskStore::ensureDirectoriesExist();
    // Long transcripts, as the application reads them: the last 64,000 bytes of each file.
    const QByteArray transcriptLines =
        QByteArrayLiteral("transcript line with tool output, \"quoted\" / escaped\n").repeated(1600);
    for (int i = 0; i < 20; ++i) {
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        session.prompt = QStringLiteral("Summarise the changes in the last commit, file by file. %1").arg(i);
        session.startedAt = now.addSecs(-600 + i);
        session.finishedAt = now.addSecs(-500 + i);
        session.status = QuickTaskSession::Status::Succeeded;
        session.finalResponse = QStringLiteral("The answer, in a few paragraphs. ").repeated(30);
        sessions.append(session);
        QuickTaskStore::appendBytes(transcriptLines, QuickTaskStore::transcriptURL(session.id));
    }
    coordinator.panelControllersProvider = [&] { return panels; };
    coordinator.quickTaskSessionsProvider = [&] { return sessions; };
    coordinator.quickTaskTranscriptProvider = [](const QUuid &id) { return QuickTaskStore::transcriptText(id, 64000); };
    measure(coordinator, counter, 1, {}); // first publication of the panels
    report("20 tasks, 10 composers", measure(coordinator, counter, passes, peer));
    int round = 0;
    report("the same, all changed", measure(coordinator, counter, passes, peer, [&] {
               ++round;
               for (ComposerPanelController *panel : panels)
                   panel->setText(QStringLiteral("A prompt of some length, edited %1 times. ").arg(round).repeated(20));
               for (const QuickTaskSession &session : sessions)
                   QuickTaskStore::appendBytes(QByteArrayLiteral("one more line\n"),
                                               QuickTaskStore::transcriptURL(session.id));
           }));
    std::printf("load average at the end %.1f\n", loadAverage());
    qDeleteAll(panels);
    return 0;
}
