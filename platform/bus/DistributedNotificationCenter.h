// SPDX-License-Identifier: MIT
#pragma once

#include "platform/bus/DistributedNotification.h"

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

namespace lumora {

// Posts and observes distributed notifications as one D-Bus signal on the session bus:
// path "/zq/lumora", interface "zq.lumora.Notifications", member "Posted", arguments
// (name s, object s, userInfo a{ss}). Every observer on the bus receives every post, from
// any sender; observers pick the names they care about.
//
// Posting needs no event loop (the bus connection has its own thread), so a command-line
// tool may post and then sleep. Observing delivers on the thread that owns this object.
class DistributedNotificationCenter final : public QObject {
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/zq/lumora");
    static inline const QString interfaceName = QStringLiteral("zq.lumora.Notifications");
    static inline const QString signalName = QStringLiteral("Posted");
    static inline const QString signature = QStringLiteral("ssa{ss}");

    // On the session bus.
    explicit DistributedNotificationCenter(QObject *parent = nullptr);
    explicit DistributedNotificationCenter(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DistributedNotificationCenter() override;

    // False when there is no bus (no DBUS_SESSION_BUS_ADDRESS, a tool run over ssh).
    bool isConnected() const;

    // Queues the notification for every observer; false when there is no bus to send it on.
    bool post(const DistributedNotification &notification);
    bool post(const QString &name, const QString &object = {}, const QMap<QString, QString> &userInfo = {});

    // Starts emitting received() for every notification posted on the bus, this process's
    // own included; false when there is no bus. Calling it again changes nothing.
    bool startObserving();
    void stopObserving();
    bool isObserving() const { return m_observing; }

Q_SIGNALS:
    void received(const lumora::DistributedNotification &notification);

private Q_SLOTS:
    void handlePosted(const QDBusMessage &message);

private:
    QDBusConnection m_bus;
    bool m_observing = false;
};

} // namespace lumora
