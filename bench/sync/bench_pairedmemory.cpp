// SPDX-License-Identifier: MIT
// A paired computer left alone: the relay client as the application wires it (HTTPS through
// its QNetworkAccessManager, room secrets in the session's keyring) syncing every 2 s with 20
// finished quick tasks against the local relay double, for some minutes. Reports the resident
// memory's slope (a least-squares line through samples taken every 5 s, after the first
// minute) in MiB per minute and extrapolated to an hour, the passes made and the process's
// CPU per minute, with the load average.
// Run: bench/sync/run-memory [minutes]   (default 10; inside a session bus and keyring)
#include "BenchSession.h"

#include "lumora/Async.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/RelaySyncServices.h"
#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace lumora;

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields.at(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                             : 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QString();
}

// Least-squares slope of y over x.
double slope(const QList<std::pair<double, double>> &points)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &[x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(points.size());
    const double denominator = n * sxx - sx * sx;
    return denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator;
}

QList<QuickTaskSession> finishedTasks()
{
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
    return sessions;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    bench::useFoldersIn(dir);
    QApplication application(argc, argv);
    const double minutes = argc > 1 ? std::max(2.0, QByteArray(argv[1]).toDouble()) : 10.0;

    test::RelayDouble relayDouble;
    if (!bench::startRelayDouble(relayDouble, dir))
        return 1;
    // The application's HTTPS trusts the double's certificate the way it trusts a self-hosted
    // relay's: named by SSL_CERT_FILE.
    qputenv("SSL_CERT_FILE", QFile::encodeName(relayDouble.certificatePath()));

    // Paired beforehand (the room on the double, its secret in the keyring), as after the
    // user paired a phone; then the application's own relay client takes it up.
    {
        QNetworkAccessManager network;
        NetworkRelayTransport https(network, relayDouble.sslConfiguration());
        LibsecretSecretStore keyring;
        LumoraRelaySyncService pairing(QUrl(relayDouble.base()), PairingDomain{UserDefaults::standard(), keyring},
                                       https, QStringLiteral("DEVICE-BENCH"));
        const QFuture<QUrl> link =
            pairing.pairingURL(SyncHostIdentity::current(UserDefaults::standard(), pairing.deviceID()));
        while (!link.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        try {
            link.result(); // rethrows the failure
        } catch (const std::exception &error) {
            std::fprintf(stderr, "pairing failed: %s\n", error.what());
            return 1;
        }
    }
    RelaySyncServices services(UserDefaults::standard());
    LumoraSyncCoordinator coordinator(services.relay(), UserDefaults::standard(),
                                      dir.filePath(QStringLiteral("handled")));
    coordinator.externalEditorCommandRunner = [](const LumoraExternalEditorCommand &) {};
    coordinator.quickTaskCommandRunner = [](const LumoraQuickTaskCommand &, const QList<ScratchAttachment> &) {
        return async::failed<QuickTaskSession>(Error(QStringLiteral("not in the bench")));
    };
    const QList<QuickTaskSession> sessions = finishedTasks();
    const QString transcript = QStringLiteral("transcript line with tool output\n").repeated(250); // about 8 KB
    coordinator.quickTaskSessionsProvider = [&] { return sessions; };
    coordinator.quickTaskTranscriptProvider = [&](const QUuid &) { return std::optional<QString>(transcript); };
    int passes = 0, failures = 0;
    QString lastFailure;
    QObject::connect(&coordinator, &LumoraSyncCoordinator::passFinished, [&] { ++passes; });
    QObject::connect(&coordinator, &LumoraSyncCoordinator::syncFailed, [&](const QString &, const QString &message) {
        ++failures;
        lastFailure = message;
    });

    const QString loadBefore = loadAverage();
    QElapsedTimer clock;
    clock.start();
    QList<std::pair<double, double>> samples; // minutes, MiB
    double cpuAtWarm = 0, minuteAtWarm = 1;
    QTimer sampler;
    sampler.setInterval(5000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double minute = double(clock.elapsed()) / 60000.0;
        if (minute >= 1.0) {
            if (samples.isEmpty()) {
                cpuAtWarm = cpuSeconds();
                minuteAtWarm = minute;
            }
            samples.append({minute, residentMiB()});
        }
        if (minute >= minutes)
            QCoreApplication::quit();
    });
    sampler.start();
    coordinator.start();
    QCoreApplication::exec();
    const double cpuPerMinute = (cpuSeconds() - cpuAtWarm) / (samples.constLast().first - minuteAtWarm);
    coordinator.stop();

    const double perMinute = slope(samples);
    std::printf("paired, 20 finished quick tasks, passes every 2 s for %.1f min (%d passes, %d failures told%s%s)\n",
                minutes, passes, failures, failures ? ": " : "", qPrintable(lastFailure));
    std::printf("resident memory: %.1f MiB after the first minute, %.1f MiB at the end\n", samples.constFirst().second,
                samples.constLast().second);
    std::printf("slope: %.3f MiB/min (%.1f MiB an hour, extrapolated), goal <= 0.05 MiB/min\n", perMinute,
                perMinute * 60);
    std::printf("CPU of this process: %.2f s a minute\n", cpuPerMinute);
    std::printf("load average: %s at the start, %s at the end\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
