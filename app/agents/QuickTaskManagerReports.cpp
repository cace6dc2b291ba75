// SPDX-License-Identifier: MIT
// What the quick-task manager tells the user: a failed run in the error log, the completion
// notification, a failed write of the session list, and the answer put on the clipboard.
#include "agents/QuickTaskManager.h"

#include "agents/AppSettings.h"
#include "agents/AssistantOutput.h"
#include "agents/QuickTaskStore.h"
#include "common/DisplayText.h"

#include "platform/notifications/UserNotificationCenter.h"
#include "platform/x11/ClipboardTextServer.h"

#include "lumora/Async.h"
#include "lumora/FileStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThreadPool>

#include <utility>

namespace lumora {

void QuickTaskManager::recordFailure(const QuickTaskSession &session, const std::optional<QString> &reason)
{
    QStringList lines{QStringLiteral("Prompt: ") + DisplayText::singleLineExcerpt(session.prompt, 96),
                      QStringLiteral("Working Directory: ") + session.workingDirectory};
    if (session.exitStatus)
        lines.append(QStringLiteral("Exit: ") + QString::number(*session.exitStatus));
    // The program's own reason, when it gave one, says more than its last diagnostics.
    if (reason)
        lines.append(QStringLiteral("Error: ") + *reason);
    else if (const auto excerpt = QuickTaskStore::recentStderrExcerpt(session.id, 3); excerpt && !excerpt->isEmpty())
        lines.append(QStringLiteral("Last stderr: ") + *excerpt);
    Q_EMIT errorRecorded(shortName(session.backend) + QStringLiteral(" task failed"), lines.join(QLatin1Char('\n')),
                         errorSource);
}

void QuickTaskManager::notifyCompletion(const QuickTaskSession &session, const std::optional<QString> &reason)
{
    if (!AppSettings::areCompletionNotificationsEnabled() || !m_notificationCenter)
        return;
    UserNotificationContent content;
    content.title = shortName(session.backend) + QStringLiteral(" task ") + displayName(session.status).toLower();
    content.subtitle = DisplayText::singleLineExcerpt(session.prompt, 64);
    content.body = notificationBody(session, reason);
    content.playsDefaultSound = true;
    content.threadIdentifier = QStringLiteral("LumoraQuickTasks");
    // "Copy" copies the task's answer: a task without one (a failure, say) offers no button
    // that would do nothing.
    if (session.finalResponse && !session.finalResponse->isEmpty())
        content.categoryIdentifier = notificationCategory;
    content.userInfo.insert(sessionIdentifierKey, uuidText(session.id));
    m_notificationCenter->add(uuidText(session.id), content);
}

QString QuickTaskManager::notificationBody(const QuickTaskSession &session, const std::optional<QString> &reason) const
{
    QString body = DisplayText::singleLineExcerpt(session.prompt, 48);
    // A failure's reason says more than whatever answer came before it.
    if (reason && session.status == QuickTaskSession::Status::Failed)
        body += QLatin1Char('\n') + DisplayText::singleLineExcerpt(*reason, 96);
    else if (session.finalResponse && !session.finalResponse->isEmpty())
        body += QLatin1Char('\n') + DisplayText::singleLineExcerpt(*session.finalResponse, 96);
    return body;
}

void QuickTaskManager::copyFinalResponse(const QUuid &id)
{
    const std::optional<QuickTaskSession> found = session(id);
    if (!found || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // The whole answer is read from its file on a worker thread, however long it is; the
    // list's answer stands in where there is no such file (sessions of earlier versions).
    // Its UTF-8 bytes are made there too: they are what the clipboard hands out.
    const bool trimmed = assistantProgram(found->backend).outputKind != AssistantOutputKind::CodexEvents;
    async::Promise<QByteArray> read;
    QThreadPool::globalInstance()->start([read, id, trimmed, stored = found->finalResponse]() mutable {
        const std::optional<QString> whole = QuickTaskStore::wholeAnswer(id, trimmed);
        read.resolve((whole && !whole->isEmpty() ? whole : stored).value_or(QString()).toUtf8());
    });
    async::whenFinished(read.future(), this, [](QFuture<QByteArray> answer) {
        if (const QByteArray text = answer.result(); !text.isEmpty())
            putTextOnClipboard(text);
    });
}

void QuickTaskManager::noteListWriteResult(const std::optional<QString> &failure)
{
    // Every change writes the whole list again, so a failed write is retried by the next one;
    // the user hears of the failure once, until a write goes through again.
    if (!failure) {
        m_listWriteFailureReported = false;
        return;
    }
    if (std::exchange(m_listWriteFailureReported, true))
        return;
    Q_EMIT errorRecorded(QStringLiteral("Quick-task sessions could not be saved"),
                         *failure + QStringLiteral(" Lumora tries again at the next change of the list."), errorSource);
}

} // namespace lumora
