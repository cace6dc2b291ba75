// SPDX-License-Identifier: MIT
#include "platform/bus/DistributedNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QVariant>

namespace lumora {

// Uses the session bus when none is given.
DistributedNotificationCenter::DistributedNotificationCenter(QObject *parent)
    : DistributedNotificationCenter(QDBusConnection::sessionBus(), parent)
{
}

DistributedNotificationCenter::DistributedNotificationCenter(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    // The match rule names this object as receiver, so it is removed from the bus before
    // destruction.
    stopObserving();
}

bool DistributedNotificationCenter::isConnected() const
{
    return m_bus.isConnected();
}

bool DistributedNotificationCenter::post(const DistributedNotification &notification)
{
    if (!m_bus.isConnected())
        return false;
    // A broadcast signal with no destination. Every observer on the bus whose match covers this
    // path, interface and member gets it.
    QDBusMessage message = QDBusMessage::createSignal(objectPath, interfaceName, signalName);
    // Marshalled by hand so that the map goes out as a{ss}, not as a variant map (a{sv}).
    QDBusArgument userInfo;
    userInfo << notification.userInfo;
    // The arguments go out in the order name, object, userInfo, and handlePosted() reads them back
    // in that order.
    message << notification.name << notification.object << QVariant::fromValue(userInfo);
    // True only means the message was queued on the connection, not that anyone received it.
    return m_bus.send(message);
}

bool DistributedNotificationCenter::post(const QString &name, const QString &object,
                                         const QMap<QString, QString> &userInfo)
{
    return post(DistributedNotification{name, object, userInfo});
}

bool DistributedNotificationCenter::startObserving()
{
    // Repeated calls keep a single match.
    if (m_observing)
        return true;
    if (!m_bus.isConnected())
        return false;
    // Any sender: the tool that posts has no well-known name. The signature filter keeps
    // malformed signals from other programs away from handlePosted().
    m_observing = m_bus.connect(QString(), objectPath, interfaceName, signalName, signature, this,
                                SLOT(handlePosted(QDBusMessage)));
    return m_observing;
}

void DistributedNotificationCenter::stopObserving()
{
    if (!m_observing)
        return;
    m_bus.disconnect(QString(), objectPath, interfaceName, signalName, signature, this,
                     SLOT(handlePosted(QDBusMessage)));
    m_observing = false;
}

void DistributedNotificationCenter::handlePosted(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // A message with any other number of arguments is dropped without a word.
    if (arguments.size() != 3)
        return;
    DistributedNotification notification;
    notification.name = arguments.at(0).toString();
    notification.object = arguments.at(1).toString();
    // The third argument arrives as a QDBusArgument rather than a map and is demarshalled here
    // into the string map.
    arguments.at(2).value<QDBusArgument>() >> notification.userInfo;
    Q_EMIT received(notification);
}

} // namespace lumora
