// SPDX-License-Identifier: MIT
#pragma once

#include "platform/notifications/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QHash>

namespace lumora {

// org.freedesktop.Notifications on a bus: Notify with the category's actions (and "default"
// for a click on the body), ActionInvoked mapped back to our identifier and user info.
// Signals are taken only from the current owner of the service name.
class FreedesktopNotificationCenter final : public UserNotificationCenter {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

    explicit FreedesktopNotificationCenter(const QDBusConnection &bus, const QString &applicationName,
                                           QObject *parent = nullptr);

    QFuture<bool> requestAuthorization() override;
    void setCategories(const QList<UserNotificationCategory> &categories) override;
    QList<UserNotificationCategory> categories() const override { return m_categories; }
    void add(const QString &identifier, const UserNotificationContent &content) override;

private Q_SLOTS:
    void handleActionInvoked(uint notificationId, const QString &actionKey);
    void handleNotificationClosed(uint notificationId, uint reason);

private:
    struct Posted {
        QString identifier;
        QVariantMap userInfo;
    };

    QStringList actionsFor(const QString &categoryIdentifier) const;

    QDBusConnection m_bus;
    QString m_applicationName;
    QList<UserNotificationCategory> m_categories;
    QHash<uint, Posted> m_posted;          // server id → what we posted
    QHash<QString, uint> m_idByIdentifier; // our identifier → the server id it replaced last
};

} // namespace lumora
