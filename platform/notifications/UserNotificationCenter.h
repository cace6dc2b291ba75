// SPDX-License-Identifier: MIT
#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace lumora {

// A button of a notification: `identifier` comes back in the response, `title` is shown.
struct UserNotificationAction {
    QString identifier;
    QString title;
    bool operator==(const UserNotificationAction &) const = default;
};

// A named set of actions; a notification names its category to get those buttons.
struct UserNotificationCategory {
    QString identifier;
    QList<UserNotificationAction> actions;
    bool operator==(const UserNotificationCategory &) const = default;
};

struct UserNotificationContent {
    QString title;
    QString subtitle;
    QString body;
    bool playsDefaultSound = false;
    QString threadIdentifier;
    QString categoryIdentifier;
    QVariantMap userInfo;
};

// The user answered a notification: clicked it (defaultActionIdentifier) or one of its
// category's actions. userInfo is the content's, as it was posted.
struct UserNotificationResponse {
    QString requestIdentifier;
    QString actionIdentifier;
    QVariantMap userInfo;
};

// Notifications shown to the user by the desktop. Main thread only.
class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    // The identifier of a click on the notification itself.
    static inline const QString defaultActionIdentifier = QStringLiteral("default");

    // The desktop's notification service on the session bus.
    static UserNotificationCenter &current();

    ~UserNotificationCenter() override = default;

    // Resolves to whether notifications can be shown at all.
    virtual QFuture<bool> requestAuthorization() = 0;
    virtual void setCategories(const QList<UserNotificationCategory> &categories) = 0;
    virtual QList<UserNotificationCategory> categories() const = 0;
    // Shows the content at once. A later notification with the same identifier replaces
    // this one. Failures are dropped.
    virtual void add(const QString &identifier, const UserNotificationContent &content) = 0;
    // Takes our notifications that are still shown off the screen: their buttons would do
    // nothing once the application is gone.
    virtual void removeAllDeliveredNotifications() = 0;

    // Called (as well as responseReceived) for every answer to one of our notifications.
    std::function<void(const UserNotificationResponse &)> onResponse;

Q_SIGNALS:
    void responseReceived(const lumora::UserNotificationResponse &response);

protected:
    explicit UserNotificationCenter(QObject *parent = nullptr) : QObject(parent) {}
    void deliver(const UserNotificationResponse &response);
};

} // namespace lumora
