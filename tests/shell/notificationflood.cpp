// SPDX-License-Identifier: MIT
// Another process on the session bus: posts <count> distributed notifications named <name> as
// fast as it can, and returns once the bus has taken every one of them.
#include "platform/bus/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: notificationflood <count> <name>\n");
        return 2;
    }
    lumora::DistributedNotificationCenter center;
    const int count = args.at(1).toInt();
    for (int n = 0; n < count; ++n) {
        if (!center.post(args.at(2)))
            return 1;
    }
    // Messages leave a connection in order: once this call is answered, the bus has routed
    // every notification before it.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")).isValid() ? 0
                                                                                                                 : 1;
}
