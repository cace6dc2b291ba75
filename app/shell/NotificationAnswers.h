// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

namespace lumora {

class QuickTaskManager;
class UserNotificationCenter;
struct UserNotificationResponse;

// The answers to a finished quick task's notification: "Copy" puts the task's answer on the
// clipboard, a click on the notification opens its transcript. Main thread.
class NotificationAnswers final : public QObject {
    Q_OBJECT
public:
    explicit NotificationAnswers(QuickTaskManager &quickTasks, QObject *parent = nullptr);

    // Registers the completion notification's "Copy" and answers the centre's responses.
    void configure(UserNotificationCenter &center);
    void handleResponse(const UserNotificationResponse &response);

private:
    QuickTaskManager &m_quickTasks;
};

} // namespace lumora
