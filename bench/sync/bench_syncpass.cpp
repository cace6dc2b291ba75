// SPDX-License-Identifier: MIT
// One sync pass against the local relay double (HTTPS on 127.0.0.1): with 10 open composers
// and 20 quick tasks, and with nothing open (the host record and the command fetches only).
// Reports each pass's time, requests and bytes sent and received, and the ratio of the two.
// Run: build/bench/sync/bench_syncpass [passes]
#include "../../tests/relay/RelayDouble.h"

#include "composer/ComposerPanelController.h"
#include "lumora/Async.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace lumora;

namespace {

// Counts what goes over the wire: request line, headers and body out; body back.
class CountingTransport final : public RelayTransport {
public:
    explicit CountingTransport(RelayTransport &inner) : m_inner(inner) {}
    QFuture<RelayReply> send(const RelayRequest &request) override
    {
        ++requests;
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

private:
    RelayTransport &m_inner;
    QObject m_context;
};

struct Pass {
    double milliseconds = 0;
    qint64 requests = 0;
    qint64 sent = 0;
    qint64 received = 0;
};

Pass measure(LumoraSyncCoordinator &coordinator, CountingTransport &counter, int passes)
{
    QList<Pass> runs;
    for (int i = 0; i < passes; ++i) {
        counter.requests = counter.sent = counter.received = 0;
        bool done = false;
        const auto connection = QObject::connect(&coordinator, &LumoraSyncCoordinator::passFinished, [&] { done = true; });
        QElapsedTimer clock;
        clock.start();
        coordinator.requestSyncNow();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        runs.append({double(clock.nsecsElapsed()) / 1e6, counter.requests, counter.sent, counter.received});
        QObject::disconnect(connection);
    }
    std::sort(runs.begin(), runs.end(), [](const Pass &a, const Pass &b) { return a.milliseconds < b.milliseconds; });
    return runs.at(runs.size() / 2);
}

void report(const char *name, const Pass &pass)
{
    std::printf("%-28s %9.1f ms %5lld requests %9lld bytes sent %9lld bytes received\n", name, pass.milliseconds,
                static_cast<long long>(pass.requests), static_cast<long long>(pass.sent),
                static_cast<long long>(pass.received));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LUMORA_TEST_SOURCE_DIR", LUMORA_SOURCE_DIR);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    QApplication application(argc, argv);
    const int passes = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 9;

    test::RelayDouble relayDouble;
    if (!relayDouble.start(dir.filePath(QStringLiteral("relay")))) {
        std::fprintf(stderr, "the relay double did not start\n");
        return 1;
    }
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
    const Pass idle = measure(coordinator, counter, passes);

    QList<ComposerPanelController *> panels;
    for (int i = 0; i < 10; ++i)
        panels.append(new ComposerPanelController(std::nullopt, QStringLiteral("A prompt of some length. ").repeated(20),
                                                  {}, std::nullopt));
    QList<QuickTaskSession> sessions;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 20; ++i) {
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        session.prompt = QStringLiteral("Summarise the changes in the last commit, file by file. %1").arg(i);
        session.startedAt = now.addSecs(-600 + i);
        session.finishedAt = now.addSecs(-500 + i);
        session.status = QuickTaskSession::Status::Succeeded;
        session.finalResponse = QStringLiteral("The answer, in a few paragraphs. ").repeated(30);
        sessions.append(session);
    }
    const QString transcript = QStringLiteral("transcript line with tool output\n").repeated(250); // about 8 KB
    coordinator.panelControllersProvider = [&] { return panels; };
    coordinator.quickTaskSessionsProvider = [&] { return sessions; };
    coordinator.quickTaskTranscriptProvider = [&](const QUuid &) { return std::optional<QString>(transcript); };
    measure(coordinator, counter, 1); // first publication of the panels
    const Pass full = measure(coordinator, counter, passes);

    std::printf("median of %d passes each\n", passes);
    report("nothing open", idle);
    report("10 composers, 20 tasks", full);
    std::printf("ratio (full / nothing open): time %.1f, bytes sent %.1f, bytes received %.1f\n",
                full.milliseconds / idle.milliseconds, double(full.sent) / double(idle.sent),
                double(full.received) / double(idle.received));
    qDeleteAll(panels);
    return 0;
}
