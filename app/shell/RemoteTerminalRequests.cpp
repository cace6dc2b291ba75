// SPDX-License-Identifier: MIT
#include "shell/RemoteTerminalRequests.h"

#include "shell/EditorRequestQueue.h"
#include "shell/RemoteExternalEditorTriggerError.h"

#include "common/ErrorLogManager.h"
#include "composer/RemoteTerminalDeliveryDriver.h"
#include "composer/RemoteTerminalSubmissionError.h"
#include "composer/RemoteTerminalTarget.h"
#include "platform/x11/TerminalApplications.h"
#include "platform/x11/TerminalControl.h"

#include "lumora/Async.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/PendingTerminalSubmissionFileIO.h"
#include "lumora/PendingTerminalSubmissionTransaction.h"

#include <QGuiApplication>

namespace lumora {

RemoteTerminalRequests::RemoteTerminalRequests(TerminalControl &terminals, QObject *parent)
    : QObject(parent), m_terminals(terminals),
      m_driver(new RemoteTerminalDeliveryDriver(terminals, QGuiApplication::clipboard(), this))
{
}

RemoteTerminalRequests::~RemoteTerminalRequests() = default;

ComposerRequest RemoteTerminalRequests::capture(bool editorOpen)
{
    using Trigger = RemoteExternalEditorTriggerError::Case;
    const auto frontmost = m_terminals.frontmostApplication();
    if (!frontmost || !frontmost->identifier || !TerminalApplications::isTerminal(*frontmost->identifier))
        throw RemoteExternalEditorTriggerError(Trigger::TerminalNotFrontmost);
    if (!m_terminals.canSendKeys())
        throw RemoteExternalEditorTriggerError(Trigger::AccessibilityNotTrusted);
    // Open quick-task composers do not count.
    if (editorOpen)
        throw RemoteExternalEditorTriggerError(Trigger::EditorAlreadyOpen);
    if (!frontmost->processId)
        throw RemoteTerminalSubmissionError(RemoteTerminalSubmissionError::Case::FocusedWindowUnavailable);
    const qint32 pid = *frontmost->processId;
    auto target = RemoteTerminalTarget::capture(m_terminals, pid);

    // Read again after the capture; the composer is placed by this terminal and a cancel gives
    // the focus back to it.
    const auto source = m_terminals.frontmostApplication();
    const ComposerRequest request{QUuid::createUuid(),
                                  QDateTime::currentDateTimeUtc(),
                                  std::nullopt,
                                  QString(),
                                  std::nullopt,
                                  source ? source->identifier : std::nullopt,
                                  pid};
    m_targets.insert(request.id, std::move(target));
    return request;
}

QFuture<void> RemoteTerminalRequests::deliver(const QString &text, const ComposerRequest &request)
{
    using Trigger = RemoteExternalEditorTriggerError::Case;
    const std::shared_ptr<RemoteTerminalTarget> target = m_targets.value(request.id);
    if (!target)
        return async::failed<void>(RemoteExternalEditorTriggerError(Trigger::TerminalTargetUnavailable));
    // The computer and the phone may both submit the same text; it is typed once.
    if (m_inFlight.contains(request.id))
        return async::failed<void>(RemoteExternalEditorTriggerError(Trigger::SubmissionAlreadyInProgress));
    m_inFlight.insert(request.id);

    const PendingTerminalSubmission record{request.id,
                                           request.createdAt,
                                           QDateTime::currentDateTimeUtc(),
                                           text,
                                           target->processIdentifier(),
                                           target->windowTitle(),
                                           PendingTerminalSubmission::State::Pending,
                                           std::nullopt};
    const QFuture<void> delivering = pendingTerminalSubmissionTransaction().perform(
        record, [driver = m_driver, text, target] { return driver->deliver(text, target); });
    async::whenFinished(delivering, this, [this, id = request.id](const QFuture<void> &) { m_inFlight.remove(id); });
    return delivering;
}

bool RemoteTerminalRequests::cancel(const QUuid &requestId)
{
    if (!m_targets.remove(requestId))
        return false;
    // Nobody waits for an answer; the recovery record goes.
    pendingTerminalSubmissionTransaction().cancel(requestId);
    return true;
}

PendingTerminalSubmissionTransaction &RemoteTerminalRequests::pendingTerminalSubmissionTransaction()
{
    if (!m_transaction) {
        m_transaction = std::make_unique<PendingTerminalSubmissionTransaction>(
            FileStore::pendingTerminalSubmissionsDirectory(), PendingTerminalSubmissionTransaction::Clock(),
            [](const QString &message) {
            ErrorLogManager::shared().record(QStringLiteral("Terminal submission recovery warning."), message,
                                             EditorRequestQueue::externalEditorSource);
            });
    }
    return *m_transaction;
}

void RemoteTerminalRequests::recordRecoverableTerminalSubmissions()
{
    const QString folder = FileStore::pendingTerminalSubmissionsDirectory();
    QList<PendingTerminalSubmission> records;
    try {
        records = PendingTerminalSubmissionFileIO::loadAll(folder);
    } catch (const std::exception &error) {
        ErrorLogManager::shared().record(QStringLiteral("Failed to open the terminal editor from the iPhone."),
                                         QStringLiteral("Lumora could not inspect saved terminal submissions: ")
                                             + errorDescription(error),
                                         EditorRequestQueue::externalEditorSource);
        return;
    }
    for (const PendingTerminalSubmission &record : std::as_const(records)) {
        if (record.state == PendingTerminalSubmission::State::Delivered)
            continue;
        QString detail = QStringLiteral("The complete text remains at ")
            + PendingTerminalSubmissionFileIO::url(record.id, folder) + QStringLiteral(".");
        if (record.terminalWindowTitle)
            detail +=
                QStringLiteral(" Terminal window: \u201C") + *record.terminalWindowTitle + QStringLiteral("\u201D.");
        ErrorLogManager::shared().record(QStringLiteral("Recovered terminal text that was not confirmed as delivered."),
                                         detail, EditorRequestQueue::externalEditorSource);
    }
}

} // namespace lumora
