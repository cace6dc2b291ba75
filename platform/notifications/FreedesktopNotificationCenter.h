// SPDX-License-Identifier: MIT
#pragma once

#include "platform/notifications/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QImage>

#include <optional>

namespace lumora {

// org.freedesktop.Notifications on a bus: Notify with the category's actions (and "default"
// for a click on the body), ActionInvoked mapped back to our identifier and user info. The
// notification has a summary and a body only: the body is the content's body, or its
// subtitle when the body is empty. A server that takes the body as markup ("body-markup")
// gets it escaped, so that it shows the text as it is. The icon is named by the desktop
// entry; where no icon theme holds it (a Lumora run from its build tree), the icon image
// travels with the notification as well.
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
    void removeAllDeliveredNotifications() override;

    // The image sent when no icon theme has the desktop entry's icon; none by default.
    void setIconImage(const QImage &image);
    // Whether an icon theme (hicolor, which every theme falls back to, or pixmaps) holds the
    // icon of that name in one of the XDG data folders.
    static bool iconThemeHasIcon(const QString &name);

private Q_SLOTS:
    void handleActionInvoked(uint notificationId, const QString &actionKey);
    void handleNotificationClosed(uint notificationId, uint reason);

private:
    struct Posted {
        QString identifier;
        QVariantMap userInfo;
    };

    QStringList actionsFor(const QString &categoryIdentifier) const;
    void notify(const QString &identifier, const UserNotificationContent &content, const QStringList &capabilities);
    void close(uint notificationId);

    QDBusConnection m_bus;
    QString m_applicationName;
    QString m_desktopEntry;
    QList<UserNotificationCategory> m_categories;
    QImage m_iconImage;
    std::optional<bool> m_iconThemed;
    QHash<uint, Posted> m_posted;          // server id → what we posted
    QHash<QString, uint> m_idByIdentifier; // our identifier → the server id it replaced last
    // Grows with every removeAllDeliveredNotifications(): a notification asked for before it
    // whose server id comes back after it is closed at once rather than left on the screen.
    quint64 m_removals = 0;
};

} // namespace lumora
