// SPDX-License-Identifier: MIT
#pragma once

#include "platform/notifications/UserNotificationCenter.h"

#include "lumora/Async.h"

#include <QPair>

namespace lumora {

// A notification centre for tests: keeps what was posted and answers as the user would.
class RecordingNotificationCenter final : public UserNotificationCenter {
    Q_OBJECT
public:
    using UserNotificationCenter::UserNotificationCenter;

    QList<QPair<QString, UserNotificationContent>> posted;

    QFuture<bool> requestAuthorization() override { return async::ready(true); }
    void setCategories(const QList<UserNotificationCategory> &categories) override { m_categories = categories; }
    QList<UserNotificationCategory> categories() const override { return m_categories; }
    void add(const QString &identifier, const UserNotificationContent &content) override
    {
        posted.append({identifier, content});
    }

    void removeAllDeliveredNotifications() override { ++removals; }
    int removals = 0;

    // The user clicked the notification or one of its actions.
    void respond(int index, const QString &actionIdentifier)
    {
        deliver({posted.at(index).first, actionIdentifier, posted.at(index).second.userInfo});
    }

private:
    QList<UserNotificationCategory> m_categories;
};

} // namespace lumora
