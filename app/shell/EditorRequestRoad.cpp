// SPDX-License-Identifier: MIT
#include "shell/EditorRequestRoad.h"

#include "shell/ComposerPresenter.h"
#include "shell/EditorRequestQueue.h"
#include "shell/ErrorAlertPresenter.h"
#include "shell/ShellLog.h"

#include "common/ErrorLogManager.h"

#include "agents/QuickTaskManager.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "platform/bus/DistributedNotificationCenter.h"

#include "lumora/AppConstants.h"
#include "lumora/Async.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/FileSystem.h"
#include "lumora/RequestFileIO.h"

#include <QTimer>
#include <QWidget>

namespace lumora {

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

EditorRequestRoad::EditorRequestRoad(ComposerPresenter &composers, const ErrorAlertPresenter &errors, QObject *parent)
    : QObject(parent), m_composers(composers), m_errors(errors)
{
}

// ---- the queue ------------------------------------------------------------------------------

void EditorRequestRoad::handleRequestNotification(const DistributedNotification &notification)
{
    // The notification only says that the queue changed; the folder is what counts. Any
    // process may post it, as often as it likes: however many arrive, one read of the folder
    // waits, and it runs from the event loop after the notifications delivered before it.
    if (notification.name != AppConstants::requestNotificationName || m_scanScheduled)
        return;
    m_scanScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scanScheduled = false;
        processPendingRequests();
    });
}

bool EditorRequestRoad::hasOpenRequest() const
{
    return m_currentRequest || m_composers.editorPanel();
}

void EditorRequestRoad::processPendingRequests()
{
    if (hasOpenRequest() && openRequestWasWithdrawn()) {
        closeWithdrawnRequest(); // and shows the next one
        return;
    }
    if (hasOpenRequest()) {
        loadQueuedRequests();
        return;
    }
    QList<RequestFileIO::PendingRequest> pending;
    try {
        pending = m_pendingRequests.recoverablePendingRequests(std::nullopt);
    } catch (const std::exception &error) {
        m_errors.present(QStringLiteral("Failed to read pending requests."), describe(error),
                         EditorRequestQueue::requestQueueSource);
        return;
    }
    if (pending.isEmpty()) {
        setQueuedRequests({});
        return;
    }
    QList<ComposerRequest> rest;
    for (qsizetype i = 1; i < pending.size(); ++i)
        rest.append(pending.at(i).request);
    setQueuedRequests(rest);
    presentRequest(pending.first().request, pending.first().url);
}

QList<ComposerRequest> EditorRequestRoad::recoverablePendingRequests() const
{
    QList<ComposerRequest> requests;
    for (const auto &pending : m_pendingRequests.recoverablePendingRequests(
             m_currentRequest ? std::optional(m_currentRequest->id) : std::nullopt))
        requests.append(pending.request);
    return requests;
}

void EditorRequestRoad::loadQueuedRequests()
{
    QList<ComposerRequest> requests;
    try {
        requests = recoverablePendingRequests();
    } catch (const std::exception &error) {
        qCWarning(lcShell, "The waiting editor requests could not be listed: %s", error.what());
    }
    setQueuedRequests(requests);
}

void EditorRequestRoad::setQueuedRequests(const QList<ComposerRequest> &requests)
{
    m_queuedRequests = requests;
    Q_EMIT requestQueueChanged();
}

int EditorRequestRoad::activeEditorRequestCount() const
{
    int count = 0;
    try {
        count = static_cast<int>(recoverablePendingRequests().size());
    } catch (const std::exception &error) {
        qCWarning(lcShell, "The waiting editor requests could not be listed: %s", error.what());
        count = static_cast<int>(m_queuedRequests.size());
    }
    if (hasOpenRequest())
        ++count;
    return count;
}

void EditorRequestRoad::cancelAllForTermination()
{
    m_terminated = true;
    EditorRequestQueue::cancelPendingEditorRequestsOnTermination();
}

// ---- the open request -----------------------------------------------------------------------

void EditorRequestRoad::presentRequest(const ComposerRequest &request, const QString &file)
{
    m_currentRequestFile = file;
    m_currentRequest = request;
    Q_EMIT requestQueueChanged();
    QuickTaskManager::noteWorkingDirectory(request.cwd);
    m_composers.presentEditorComposer(request, this);
}

void EditorRequestRoad::forgetOpenRequestFile()
{
    // Once answered it is no longer waiting; should its file stay (a failed removal), the next
    // scan finds the answer and retires it.
    if (m_currentRequestFile)
        m_pendingRequests.forget(*m_currentRequestFile);
}

void EditorRequestRoad::forgetOpenRequest()
{
    m_currentRequest.reset();
    m_currentRequestFile.reset();
    Q_EMIT requestQueueChanged();
}

void EditorRequestRoad::finishOpenRequest(ComposerPanelController *panel, const ComposerRequest &request)
{
    m_composers.closeProgrammatically(panel);
    forgetOpenRequest();
    processPendingRequests();
    m_composers.handFocusBack(request.sourceApplicationBundleIdentifier, request.sourceApplicationPID);
}

bool EditorRequestRoad::openRequestWasWithdrawn() const
{
    // Its tool took the file back unanswered (it failed or was interrupted): nobody will read
    // an answer any more.
    return m_currentRequest && m_currentRequestFile && !FileSystem::entryExists(*m_currentRequestFile)
           && !RequestFileIO::responseExists(m_currentRequest->id)
           && !RequestFileIO::completedRequestMarkerExists(m_currentRequest->id);
}

void EditorRequestRoad::closeWithdrawnRequest()
{
    const ComposerRequest request = *m_currentRequest;
    ComposerPanelController *panel = m_composers.editorPanel();
    if (panel && panel->text() != request.initialText) {
        QString detail = QStringLiteral("The program that asked for it ended before an answer. ");
        try {
            detail += QStringLiteral("What you typed is kept in “%1”.").arg(EditorRequestQueue::keepWithdrawnText(request.id, panel->text()));
        } catch (const std::exception &error) {
            detail += QStringLiteral("What you typed could not be kept: ") + describe(error);
        }
        ErrorLogManager::shared().record(QStringLiteral("An editor request was withdrawn while its composer was open."),
                                         detail, EditorRequestQueue::externalEditorSource);
    }
    qCInfo(lcShell, "Editor request %s was withdrawn by its tool; its composer closes.", qPrintable(uuidText(request.id)));
    if (panel) {
        panel->discardManagedImportedAttachments();
        finishOpenRequest(panel, request);
        return;
    }
    forgetOpenRequest();
    processPendingRequests();
}

void EditorRequestRoad::composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                                         const QList<ScratchAttachment> &,
                                                         const std::optional<QuickTaskPreset> &,
                                                         const std::optional<ComposerRequest> &request)
{
    if (m_terminated || !request)
        return;
    QuickTaskManager::noteWorkingDirectory(request->cwd);
    forgetOpenRequestFile();
    try {
        EditorRequestQueue::completeExternalEditorRequest(request->id, ComposerResponse::Disposition::Submitted, text,
                                                          m_currentRequestFile);
    } catch (const std::exception &error) {
        // The panel stays open and the request current, so the user can submit again.
        m_errors.present(QStringLiteral("Failed to write the editor response."), describe(error),
                         EditorRequestQueue::externalEditorSource);
        return;
    }
    finishOpenRequest(controller, *request);
}

QFuture<void> EditorRequestRoad::submitRemoteTerminalText(const QString &, ComposerPanelController *,
                                                          const ComposerRequest &)
{
    // Delivery into a terminal window for a request from the phone comes with the phone's
    // editor requests; no request of this application has a captured terminal yet.
    return async::failed<void>(Error(QStringLiteral("This editor request has no terminal window to deliver to.")));
}

void EditorRequestRoad::composerPanelControllerDidCancel(ComposerPanelController *controller,
                                                         const std::optional<ComposerRequest> &request)
{
    if (m_terminated || !request)
        return; // the shutdown has answered every waiting request already
    forgetOpenRequestFile();
    try {
        EditorRequestQueue::completeExternalEditorRequest(request->id, ComposerResponse::Disposition::Cancelled,
                                                          std::nullopt, m_currentRequestFile);
    } catch (const std::exception &error) {
        m_errors.present(QStringLiteral("Failed to write the cancel response."), describe(error),
                         EditorRequestQueue::externalEditorSource);
        // When the window was closed by hand it is gone now; holding on to its request would leave
        // the queue stuck behind a composer that no longer exists. The request file is still
        // there, so the request is shown again.
        letGoOfClosedEditorPanel(controller);
        return;
    }
    controller->discardManagedImportedAttachments();
    finishOpenRequest(controller, *request);
}

void EditorRequestRoad::letGoOfClosedEditorPanel(const QPointer<ComposerPanelController> &panel)
{
    // The close that reported the cancel finishes after this call returns; look once it has.
    QTimer::singleShot(0, this, [this, panel] {
        if (!panel || m_composers.editorPanel() != panel)
            return;
        if (panel->window() && panel->window()->isVisible())
            return; // the Cancel button: the panel stays open with its request
        panel->deleteLater();
        m_composers.forgetEditorPanel(panel);
        forgetOpenRequest();
        processPendingRequests();
    });
}

} // namespace lumora
