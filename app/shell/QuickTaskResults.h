// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

class QuickTaskManager;
class UserNotificationCenter;
struct QuickTaskSession;
struct UserNotificationResponse;

// What a finished quick task tells the user: the failure in the error log, the completion
// notification with its "Copy" (the task's whole answer) and its click (the transcript), and
// the same Copy and transcript for the status menu's rows. Follows the manager's taskFinished.
// Main thread.
class QuickTaskResults final : public QObject {
    Q_OBJECT
public:
    static inline const QString notificationCategory = QStringLiteral("QuickTaskCompletion");
    static inline const QString copyActionIdentifier = QStringLiteral("QuickTaskCopyFinalResponse");
    static inline const QString sessionIdentifierKey = QStringLiteral("QuickTaskSessionIdentifier");

    // `center`: where notifications go; none posts nothing.
    QuickTaskResults(QuickTaskManager &quickTasks, UserNotificationCenter *center, QObject *parent = nullptr);

    UserNotificationCenter *notificationCenter() const { return m_center; }
    // Registers the notification's "Copy" with the centre and answers its responses.
    void configureNotifications();
    void handleResponse(const UserNotificationResponse &response);

    // Whether Copy can give the session's whole answer: it has one, and its file holds it
    // whole (a stat of the file).
    bool canCopyAnswer(const QuickTaskSession &session) const;
    // Puts the whole answer, read from its file off the main thread, on the clipboard as plain
    // text; nothing when there is no whole answer to read. Never a part of it.
    void copyAnswer(const QUuid &id);
    // Opens the transcript in the desktop's text editor (xdg-open), without waiting;
    // transcriptOpenFailed when the opener cannot be started.
    void openTranscript(const QUuid &id);

Q_SIGNALS:
    // The desktop's opener could not be started for the transcript at `path`.
    void transcriptOpenFailed(const QString &path);

private:
    void taskFinished(const QuickTaskSession &session, const std::optional<QString> &reason);
    // `reason`: why the run failed, when more is known than its exit status.
    void recordFailure(const QuickTaskSession &session, const std::optional<QString> &reason);
    void notifyCompletion(const QuickTaskSession &session, const std::optional<QString> &reason);
    static QString notificationBody(const QuickTaskSession &session, const std::optional<QString> &reason);

    QuickTaskManager &m_quickTasks;
    UserNotificationCenter *m_center;
};

} // namespace lumora
