// SPDX-License-Identifier: MIT
#include "shell/QuickTaskResults.h"

#include "agents/AppSettings.h"
#include "agents/AssistantOutput.h"
#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "common/DisplayText.h"
#include "common/ErrorLogManager.h"
#include "shell/ShellLog.h"

#include "platform/notifications/UserNotificationCenter.h"
#include "platform/x11/ClipboardTextServer.h"

#include "lumora/Async.h"
#include "lumora/FileStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QThreadPool>

namespace lumora {

QuickTaskResults::QuickTaskResults(QuickTaskManager &quickTasks, UserNotificationCenter *center, QObject *parent)
    : QObject(parent), m_quickTasks(quickTasks), m_center(center)
{
    connect(&m_quickTasks, &QuickTaskManager::taskFinished, this, &QuickTaskResults::taskFinished);
}

void QuickTaskResults::configureNotifications()
{
    if (!m_center)
        return;
    m_center->setCategories({{notificationCategory, {{copyActionIdentifier, QStringLiteral("Copy")}}}});
    connect(m_center, &UserNotificationCenter::responseReceived, this, &QuickTaskResults::handleResponse);
}

void QuickTaskResults::handleResponse(const UserNotificationResponse &response)
{
    const QVariant value = response.userInfo.value(sessionIdentifierKey);
    if (value.typeId() != QMetaType::QString)
        return;
    const QUuid id = QUuid::fromString(value.toString());
    if (id.isNull())
        return;
    if (response.actionIdentifier == UserNotificationCenter::defaultActionIdentifier)
        openTranscript(id);
    else if (response.actionIdentifier == copyActionIdentifier)
        copyAnswer(id);
}

void QuickTaskResults::taskFinished(const QuickTaskSession &session, const std::optional<QString> &reason)
{
    if (session.status == QuickTaskSession::Status::Failed)
        recordFailure(session, reason);
    notifyCompletion(session, reason);
}

void QuickTaskResults::recordFailure(const QuickTaskSession &session, const std::optional<QString> &reason)
{
    QStringList lines{QStringLiteral("Prompt: ") + DisplayText::singleLineExcerpt(session.prompt, 96),
                      QStringLiteral("Working Directory: ") + session.workingDirectory};
    if (session.exitStatus)
        lines.append(QStringLiteral("Exit: ") + QString::number(*session.exitStatus));
    // The run's own reason, when there is one, says more than its last diagnostics.
    if (reason)
        lines.append(QStringLiteral("Error: ") + *reason);
    else if (const auto excerpt = QuickTaskStore::recentStderrExcerpt(session.id, 3); excerpt && !excerpt->isEmpty())
        lines.append(QStringLiteral("Last stderr: ") + *excerpt);
    ErrorLogManager::shared().record(shortName(session.backend) + QStringLiteral(" task failed"),
                                     lines.join(QLatin1Char('\n')), QuickTaskManager::errorSource);
}

void QuickTaskResults::notifyCompletion(const QuickTaskSession &session, const std::optional<QString> &reason)
{
    if (!AppSettings::areCompletionNotificationsEnabled() || !m_center)
        return;
    UserNotificationContent content;
    content.title = shortName(session.backend) + QStringLiteral(" task ") + displayName(session.status).toLower();
    content.subtitle = DisplayText::singleLineExcerpt(session.prompt, 64);
    content.body = notificationBody(session, reason);
    content.playsDefaultSound = true;
    content.threadIdentifier = QStringLiteral("LumoraQuickTasks");
    // "Copy" copies the task's whole answer: a task without one (a failure, say, or an answer
    // that could not be kept whole) offers no button that would do nothing or give a part.
    if (canCopyAnswer(session))
        content.categoryIdentifier = notificationCategory;
    content.userInfo.insert(sessionIdentifierKey, uuidText(session.id));
    m_center->add(uuidText(session.id), content);
}

QString QuickTaskResults::notificationBody(const QuickTaskSession &session, const std::optional<QString> &reason)
{
    QString body = DisplayText::singleLineExcerpt(session.prompt, 48);
    // A failure's reason says more than whatever answer came before it.
    if (reason && session.status == QuickTaskSession::Status::Failed)
        body += QLatin1Char('\n') + DisplayText::singleLineExcerpt(*reason, 96);
    else if (session.finalResponse && !session.finalResponse->isEmpty())
        body += QLatin1Char('\n') + DisplayText::singleLineExcerpt(*session.finalResponse, 96);
    return body;
}

bool QuickTaskResults::canCopyAnswer(const QuickTaskSession &session) const
{
    return session.finalResponse && !session.finalResponse->isEmpty() && QuickTaskStore::hasWholeAnswer(session.id);
}

void QuickTaskResults::copyAnswer(const QUuid &id)
{
    const std::optional<QuickTaskSession> found = m_quickTasks.session(id);
    if (!found || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // The answer's file is the one place it is read from, on a worker thread however long it
    // is; its UTF-8 bytes are made there too (they are what the clipboard hands out). The
    // list's copy may be cut, so it never stands in.
    const bool trimmed = assistantProgram(found->backend).outputKind != AssistantOutputKind::CodexEvents;
    async::Promise<QByteArray> read;
    QThreadPool::globalInstance()->start([read, id, trimmed]() mutable {
        read.resolve(QuickTaskStore::wholeAnswer(id, trimmed).value_or(QString()).toUtf8());
    });
    async::whenFinished(read.future(), this, [](QFuture<QByteArray> answer) {
        if (const QByteArray text = answer.result(); !text.isEmpty())
            putTextOnClipboard(text);
    });
}

void QuickTaskResults::openTranscript(const QUuid &id)
{
    const QString path = QuickTaskStore::transcriptURL(id);
    if (!QFile::exists(path))
        return;
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path})) {
        qCWarning(lcShell) << "xdg-open could not be started for" << path;
        Q_EMIT transcriptOpenFailed(path);
    }
}

} // namespace lumora
