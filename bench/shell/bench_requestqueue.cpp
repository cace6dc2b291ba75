// SPDX-License-Identifier: MIT
// What one arrival in the editor queue costs the application while a composer is open, with
// 1, 100 and 1000 requests waiting: the scan through the application's index of the queue
// (only new or changed files decoded) beside a scan that reads and decodes every file, as the
// application did before. Reports the median per arrival and the ratios, all from this run.
// Usage: build/bench/shell/bench_requestqueue [arrivals per size]
#include "shell/EditorRequestQueue.h"

#include "lumora/FileStore.h"
#include "lumora/RequestFileIO.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace lumora;

namespace {

ComposerRequest request(int n)
{
    // A prompt of a few lines, as an editor hands over.
    const QString text = QStringLiteral("Request %1\n").arg(n) + QString(800, QLatin1Char('x'));
    return ComposerRequest{QUuid::createUuid(),
                           QDateTime::currentDateTimeUtc(),
                           QStringLiteral("/tmp"),
                           text,
                           QStringLiteral("/tmp/prompt-%1.md").arg(n),
                           QStringLiteral("XTerm"),
                           4242};
}

double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : double(values.at(values.size() / 2));
}

struct Cost {
    double indexed = 0; // ns per arrival
    double reread = 0;
};

template <typename Scan>
double perArrival(int arrivals, const Scan &scan)
{
    QList<qint64> times;
    for (int i = 0; i < arrivals; ++i) {
        const ComposerRequest arrived = request(100000 + i);
        RequestFileIO::writeRequest(arrived);
        QElapsedTimer timer;
        timer.start();
        scan();
        times.append(timer.nsecsElapsed());
        // Back to the same number waiting; the index follows on its next scan.
        RequestFileIO::removeRequest(arrived.id);
        scan();
    }
    return median(times);
}

Cost measure(int waiting, int arrivals)
{
    QDir(FileStore::requestsDirectory()).removeRecursively();
    FileStore::ensureDirectoriesExist();
    QUuid open;
    for (int n = 0; n < waiting; ++n) {
        const ComposerRequest each = request(n);
        RequestFileIO::writeRequest(each);
        if (n == 0)
            open = each.id;
    }
    EditorRequestQueue::PendingRequestIndex index;
    index.recoverablePendingRequests(open);
    index.recoverablePendingRequests(open);
    Cost cost;
    cost.indexed = perArrival(arrivals, [&] { index.recoverablePendingRequests(open); });
    cost.reread = perArrival(arrivals, [&] { EditorRequestQueue::recoverablePendingRequests(open); });
    return cost;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int arrivals = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 41;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));

    const QList<int> sizes{1, 100, 1000};
    QList<Cost> costs;
    for (int waiting : sizes)
        costs.append(measure(waiting, arrivals));

    std::printf("Cost of one arrival in the editor queue (median of %d), a composer open\n\n", arrivals);
    std::printf("%8s  %14s  %14s  %12s  %12s  %14s\n", "waiting", "index (us)", "reread (us)", "index / 1",
                "reread / 1", "reread / index");
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const Cost &c = costs.at(i);
        std::printf("%8d  %14.1f  %14.1f  %12.2f  %12.2f  %14.2f\n", sizes.at(i), c.indexed / 1000, c.reread / 1000,
                    c.indexed / costs.first().indexed, c.reread / costs.first().reread, c.reread / c.indexed);
    }
    return 0;
}
