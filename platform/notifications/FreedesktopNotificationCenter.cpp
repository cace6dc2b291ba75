// SPDX-License-Identifier: MIT
#include "platform/notifications/FreedesktopNotificationCenter.h"

#include "lumora/AppConstants.h"
#include "lumora/Async.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace lumora {

void UserNotificationCenter::deliver(const UserNotificationResponse &response)
{
    if (onResponse)
        onResponse(response);
    Q_EMIT responseReceived(response);
}

UserNotificationCenter &UserNotificationCenter::current()
{
    static FreedesktopNotificationCenter *center = new FreedesktopNotificationCenter(
        QDBusConnection::sessionBus(), AppConstants::appName, AppConstants::appBundleIdentifier);
    return *center;
}

FreedesktopNotificationCenter::FreedesktopNotificationCenter(const QDBusConnection &bus,
                                                             const QString &applicationName,
                                                             const QString &desktopEntry, QObject *parent)
    : UserNotificationCenter(parent), m_bus(bus), m_applicationName(applicationName), m_desktopEntry(desktopEntry)
{
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(handleActionInvoked(uint, QString)));
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(handleNotificationClosed(uint, uint)));
}

QFuture<bool> FreedesktopNotificationCenter::requestAuthorization()
{
    // There is no permission to ask for; notifications can be shown when a server answers.
    async::Promise<bool> promise;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [promise, watcher]() mutable {
        promise.resolve(!watcher->isError());
        watcher->deleteLater();
    });
    return promise.future();
}

void FreedesktopNotificationCenter::setCategories(const QList<UserNotificationCategory> &categories)
{
    m_categories = categories;
}

QStringList FreedesktopNotificationCenter::actionsFor(const QString &categoryIdentifier) const
{
    // The flat [key, label, …] form; "default" reports a click on the notification's body.
    QStringList actions{defaultActionIdentifier, QStringLiteral("Open")};
    for (const UserNotificationCategory &category : m_categories) {
        if (category.identifier != categoryIdentifier)
            continue;
        for (const UserNotificationAction &action : category.actions)
            actions << action.identifier << action.title;
    }
    return actions;
}

void FreedesktopNotificationCenter::add(const QString &identifier, const UserNotificationContent &content)
{
    // There is no subtitle line here; joined with the body it would repeat what the body
    // says (a quick task's body starts with its prompt, which the subtitle also shows).
    const QString body = content.body.isEmpty() ? content.subtitle : content.body;
    QVariantMap hints;
    if (!m_desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    if (content.playsDefaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The user info travels with the notification as vendor hints, as it would with the
    // notification itself elsewhere; answers are still mapped back through our own table.
    for (auto it = content.userInfo.cbegin(); it != content.userInfo.cend(); ++it)
        hints.insert(QStringLiteral("x-lumora-") + it.key(), it.value().toString());

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
    call << m_applicationName << uint(m_idByIdentifier.value(identifier, 0)) << m_desktopEntry << content.title << body
         << actionsFor(content.categoryIdentifier) << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const Posted posted{identifier, content.userInfo};
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, posted] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError())
            return;
        m_posted.insert(reply.value(), posted);
        m_idByIdentifier.insert(posted.identifier, reply.value());
    });
}

void FreedesktopNotificationCenter::handleActionInvoked(uint notificationId, const QString &actionKey)
{
    // The signal is broadcast to every client; only our own notifications count.
    const auto it = m_posted.constFind(notificationId);
    if (it == m_posted.constEnd())
        return;
    deliver({it->identifier, actionKey, it->userInfo});
}

void FreedesktopNotificationCenter::handleNotificationClosed(uint notificationId, uint)
{
    const auto it = m_posted.find(notificationId);
    if (it == m_posted.end())
        return;
    if (m_idByIdentifier.value(it->identifier) == notificationId)
        m_idByIdentifier.remove(it->identifier);
    m_posted.erase(it);
}

} // namespace lumora
