// SPDX-License-Identifier: MIT
#include "shell/NotificationAnswers.h"

#include "agents/QuickTaskManager.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <QUuid>

namespace lumora {

NotificationAnswers::NotificationAnswers(QuickTaskManager &quickTasks, QObject *parent)
    : QObject(parent), m_quickTasks(quickTasks)
{
}

void NotificationAnswers::configure(UserNotificationCenter &center)
{
    // Registers one category, the quick-task notifications, whose only action is Copy;
    // handleResponse matches the same identifier constant.
    center.setCategories(
        {{QuickTaskManager::notificationCategory, {{QuickTaskManager::copyActionIdentifier, QStringLiteral("Copy")}}}});
    connect(&center, &UserNotificationCenter::responseReceived, this, &NotificationAnswers::handleResponse);
}

void NotificationAnswers::handleResponse(const UserNotificationResponse &response)
{
    const QVariant value = response.userInfo.value(QuickTaskManager::sessionIdentifierKey);
    // A response whose session identifier is missing or is not a string is ignored.
    if (value.typeId() != QMetaType::QString)
        return;
    const QUuid id = QUuid::fromString(value.toString());
    // A string that does not parse as a UUID gives a null id and is ignored too.
    if (id.isNull())
        return;
    // Any action other than the default one and Copy does nothing.
    if (response.actionIdentifier == UserNotificationCenter::defaultActionIdentifier)
        m_quickTasks.openTranscript(id);
    else if (response.actionIdentifier == QuickTaskManager::copyActionIdentifier)
        m_quickTasks.copyFinalResponse(id);
}

} // namespace lumora
