// SPDX-License-Identifier: MIT
#pragma once

#include "platform/notifications/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QHash>

namespace lumora {

// org.freedesktop.Notifications on a bus: Notify with the category's actions (and "default"
// for a click on the body), ActionInvoked mapped back to our identifier and user info. The
// notification has a summary and a body only: the body is the content's body, or its
// subtitle when the body is empty.
// Signals are taken only from the current owner of the service name.
class FreedesktopNotificationCenter final : public UserNotificationCenter {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

    // The desktop entry is the name of the application's installed ".desktop" file without
    // the suffix; it is also the name of its icon. Servers use it to show the application's
    // icon and to group and configure its notifications.
    FreedesktopNotificationCenter(const QDBusConnection &bus, const QString &applicationName,
                                  const QString &desktopEntry = {}, QObject *parent = nullptr);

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
    QString m_desktopEntry;
    QList<UserNotificationCategory> m_categories;
    QHash<uint, Posted> m_posted;          // server id → what we posted
    QHash<QString, uint> m_idByIdentifier; // our identifier → the server id it replaced last
};

} // namespace lumora
