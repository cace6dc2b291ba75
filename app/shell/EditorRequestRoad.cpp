// SPDX-License-Identifier: MIT
#include "shell/EditorRequestRoad.h"

#include "shell/ComposerPresenter.h"
#include "shell/EditorRequestQueue.h"
#include "shell/ErrorAlertPresenter.h"
#include "shell/RemoteTerminalRequests.h"
#include "shell/ShellLog.h"

#include "common/ErrorLogManager.h"

#include "agents/QuickTaskManager.h"
#include "common/ErrorLogManager.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "common/ProcessMemory.h"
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

EditorRequestRoad::EditorRequestRoad(ComposerPresenter &composers, const ErrorAlertPresenter &errors,
                                     TerminalControl &terminals, QObject *parent)
    : QObject(parent), m_composers(composers), m_errors(errors),
      m_terminalRequests(new RemoteTerminalRequests(terminals, this))
{
}

EditorRequestRoad::~EditorRequestRoad() = default;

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
        m_errors.present(QStringLiteral("Failed to read pending requests."), errorDescription(error),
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
    // Handed over, not copied: the first request's text is let go of on its way to the composer.
    ComposerRequest first = std::move(pending.first().request);
    const QString file = pending.first().url;
    pending.clear();
    presentRequest(std::move(first), file);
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

void EditorRequestRoad::presentRequest(ComposerRequest request, const std::optional<QString> &file)
{
    m_currentRequestFile = file;
    // A big text is held once, by the composer's document: neither the road nor the index
    // keeps it while it is open. On its way there it is held as UTF-8 (for most text half its
    // size in UTF-16) and decoded a piece at a time as the document fills, so that it is not
    // held whole beside the document. (UTF-8 has no lone surrogate: one becomes U+FFFD, as it
    // would in the answer's file anyway.)
    m_currentRequestText = TextFingerprint::of(request.initialText);
    if (file)
        m_pendingRequests.releaseText(*file);
    const qsizetype length = request.initialText.size();
    QByteArray utf8;
    if (length >= bigText) {
        utf8 = std::exchange(request.initialText, QString()).toUtf8();
        // What reading the file left in the heap goes back before the document fills.
        ProcessMemory::releaseFreedMemory();
    }
    m_currentRequest = request.withoutText();
    Q_EMIT requestQueueChanged();
    QuickTaskManager::noteWorkingDirectory(request.cwd);
    ComposerPanelController *panel = m_composers.presentEditorComposer(
        request, length >= bigText ? ChunkedText::fromUtf8(utf8) : ChunkedText(request.initialText), this);
    if (m_terminalRequests->contains(request.id))
        panel->setAllowsRemoteTerminalSubmit(true);
    releaseMemoryAfterBigText(length);
}

void EditorRequestRoad::releaseMemoryAfterBigText(qsizetype textLength)
{
    // The file, its decoded JSON and the copies on the way into the composer (or, answered,
    // the response's) are freed once the event that handled them is over, and the composer's
    // document once its deferred deletion ran; the heap would keep their size for good.
    if (textLength >= bigText)
        QTimer::singleShot(std::chrono::milliseconds(200), this, [] { ProcessMemory::releaseFreedMemory(); });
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
    releaseMemoryAfterBigText(m_currentRequestText.length);
    m_currentRequestText = {};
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
    const QString text = panel ? panel->text() : QString();
    if (panel && TextFingerprint::of(text) != m_currentRequestText) {
        QString detail = QStringLiteral("The program that asked for it ended before an answer. ");
        try {
            detail += QStringLiteral("What you typed is kept in “%1”.")
                          .arg(EditorRequestQueue::keepWithdrawnText(request.id, text));
        } catch (const std::exception &error) {
            detail += QStringLiteral("What you typed could not be kept: ") + errorDescription(error);
        }
        ErrorLogManager::shared().record(QStringLiteral("An editor request was withdrawn while its composer was open."),
                                         detail, EditorRequestQueue::externalEditorSource);
    }
    qCInfo(lcShell, "Editor request %s was withdrawn by its tool; its composer closes.",
           qPrintable(uuidText(request.id)));
    if (panel) {
        panel->discardManagedImportedAttachments();
        finishOpenRequest(panel, request);
        return;
    }
    forgetOpenRequest();
    processPendingRequests();
}

void EditorRequestRoad::composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                                         const QList<ScratchAttachment> &attachments,
                                                         const std::optional<QuickTaskPreset> &preset,
                                                         const std::optional<ComposerRequest> &request)
{
    composerPanelControllerDidSubmitText(controller, ChunkedText(text), attachments, preset, request);
}

void EditorRequestRoad::composerPanelControllerDidSubmitText(ComposerPanelController *controller,
                                                             const ChunkedText &text, const QList<ScratchAttachment> &,
                                                             const std::optional<QuickTaskPreset> &,
                                                             const std::optional<ComposerRequest> &request)
{
    if (m_terminated || !request)
        return;
    QuickTaskManager::noteWorkingDirectory(request->cwd);
    if (m_terminalRequests->contains(request->id)) {
        // Typed into the captured terminal; the composer stays open until that succeeds.
        async::whenFinished(submitRemoteTerminalText(text.toString(), controller, *request), this,
                            [this](QFuture<void> submitted) {
            try {
                submitted.waitForFinished();
            } catch (const std::exception &error) {
                m_errors.present(QStringLiteral("Failed to submit to the terminal."), errorDescription(error),
                                 EditorRequestQueue::externalEditorSource);
            }
        });
        return;
    }
    forgetOpenRequestFile();
    try {
        EditorRequestQueue::completeExternalEditorRequest(request->id, ComposerResponse::Disposition::Submitted, text,
                                                          m_currentRequestFile);
    } catch (const std::exception &error) {
        // The panel stays open and the request current, so the user can submit again.
        m_errors.present(QStringLiteral("Failed to write the editor response."), errorDescription(error),
                         EditorRequestQueue::externalEditorSource);
        return;
    }
    finishOpenRequest(controller, *request);
}

QFuture<void> EditorRequestRoad::submitRemoteTerminalText(const QString &text, ComposerPanelController *controller,
                                                          const ComposerRequest &request)
{
    async::Promise<void> submitted;
    const QPointer<ComposerPanelController> panel(controller);
    async::whenFinished(m_terminalRequests->deliver(text, request), this,
                        [this, submitted, panel, request](QFuture<void> delivery) mutable {
        try {
            delivery.waitForFinished(); // rethrows why it failed; target and composer stay
        } catch (...) {
            submitted.fail(std::current_exception());
            return;
        }
        if (delivery.isCanceled())
            return; // only when the application is going away
        finishRemoteTerminalSubmission(panel, request);
        submitted.resolve();
    });
    return submitted.future();
}

void EditorRequestRoad::finishRemoteTerminalSubmission(ComposerPanelController *panel, const ComposerRequest &request)
{
    // No response or marker (nobody waits for one), the composer's imported copies stay, and
    // the focus stays with the terminal that received the text.
    m_terminalRequests->release(request.id);
    if (panel)
        m_composers.closeProgrammatically(panel);
    // The composer may have been cancelled while the text was typed, and another request
    // opened since: that one stays open.
    if (m_currentRequest && m_currentRequest->id == request.id) {
        forgetOpenRequest();
        processPendingRequests();
    }
}

void EditorRequestRoad::composerPanelControllerDidCancel(ComposerPanelController *controller,
                                                         const std::optional<ComposerRequest> &request)
{
    if (m_terminated || !request)
        return; // the shutdown has answered every waiting request already
    if (!m_terminalRequests->cancel(request->id)) {
        forgetOpenRequestFile();
        try {
            EditorRequestQueue::completeExternalEditorRequest(request->id, ComposerResponse::Disposition::Cancelled,
                                                              std::nullopt, m_currentRequestFile);
        } catch (const std::exception &error) {
            m_errors.present(QStringLiteral("Failed to write the cancel response."), errorDescription(error),
                             EditorRequestQueue::externalEditorSource);
            // When the window was closed by hand it is gone now; holding on to its request would
            // leave the queue stuck behind a composer that no longer exists. The request file is
            // still there, so the request is shown again.
            letGoOfClosedEditorPanel(controller);
            return;
        }
    }
    controller->discardManagedImportedAttachments();
    finishOpenRequest(controller, *request);
}

// ---- editors for a terminal window, on the phone's behalf -------------------------------------

bool EditorRequestRoad::hasCapturedTerminal(const QUuid &requestId) const
{
    return m_terminalRequests->contains(requestId);
}

void EditorRequestRoad::startRemoteExternalEditor(const LumoraExternalEditorCommand &)
{
    presentRequest(m_terminalRequests->capture(hasOpenRequest()), std::nullopt);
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
