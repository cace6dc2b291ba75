// SPDX-License-Identifier: MIT
// A stand-in for lumora-edit in the queue tests: writes <count> requests, one every <gap>
// milliseconds, with the texts "<tag>:<n>:" and a long tail, into the queue of the inherited
// XDG_DATA_HOME. The tail makes each write long enough for a reader to catch half a file.
#include "lumora/Errors.h"
#include "lumora/RequestFileIO.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: requestwriter <count> <tag> <gap-ms>\n");
        return 2;
    }
    const int count = args.at(1).toInt();
    const QString tag = args.at(2);
    const int gap = args.at(3).toInt();
    const QString tail(512 * 1024, QLatin1Char('x'));
    try {
        for (int n = 0; n < count; ++n) {
            lumora::RequestFileIO::writeRequest({QUuid::createUuid(), QDateTime::currentDateTimeUtc(), std::nullopt,
                                                 QStringLiteral("%1:%2:").arg(tag).arg(n) + tail, std::nullopt,
                                                 std::nullopt, qint32(QCoreApplication::applicationPid())});
            QThread::msleep(gap);
        }
    } catch (const lumora::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
