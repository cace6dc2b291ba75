// SPDX-License-Identifier: MIT
#include "shell/SingleInstance.h"

#include "platform/bus/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace lumora::SingleInstance {

Claim claim(const QString &busName)
{
    // Not QDBusConnection::sessionBus() first: without an address the D-Bus library would
    // start a private bus that no desktop and no lumora-edit sees.
    QDBusConnection bus = SessionBus::connection();
    if (!bus.isConnected() || !bus.interface())
        return Claim::NoSessionBus;
    const auto reply = bus.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return Claim::NoSessionBus;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::Owned : Claim::AlreadyRunning;
}

QString ownerDescription(const QString &busName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return QStringLiteral("no session bus");
    const auto pid = bus.interface()->servicePid(busName);
    if (!pid.isValid())
        return bus.interface()->serviceOwner(busName).value();
    return QStringLiteral("process %1").arg(pid.value());
}

} // namespace lumora::SingleInstance
