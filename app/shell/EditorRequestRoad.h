// SPDX-License-Identifier: MIT
#pragma once

#include "shell/EditorRequestQueue.h"

#include "composer/ComposerPanelControllerDelegate.h"

#include "lumora/ComposerRequest.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace lumora {

class ComposerPresenter;
class ErrorAlertPresenter;
struct DistributedNotification;

// The editor requests lumora-edit leaves in the queue folder: one is open in the editor
// composer at a time, the others wait. A submit or cancel answers the open request, closes its
// composer, shows the next one and hands the focus back. Main thread only.
class EditorRequestRoad final : public QObject, public ComposerPanelControllerDelegate {
    Q_OBJECT
public:
    EditorRequestRoad(ComposerPresenter &composers, const ErrorAlertPresenter &errors, QObject *parent = nullptr);

    // A "request created" notification: the folder is read again, once for a burst.
    void handleRequestNotification(const DistributedNotification &notification);
    // Shows the oldest waiting request when none is open; otherwise refreshes the waiting list.
    void processPendingRequests();

    const std::optional<ComposerRequest> &currentRequest() const { return m_currentRequest; }
    const QList<ComposerRequest> &queuedRequests() const { return m_queuedRequests; }
    // The waiting request files without the open one, read now; a listing failure is thrown.
    QList<ComposerRequest> recoverablePendingRequests() const;
    // The waiting requests and the open one, as the quit confirmation counts them.
    int activeEditorRequestCount() const;

    // At termination: every waiting request is answered "cancelled" (the open one too), and
    // later decisions of the composer change nothing.
    void cancelAllForTermination();

    // ComposerPanelControllerDelegate, for the editor composer.
    void composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                          const QList<ScratchAttachment> &attachments,
                                          const std::optional<QuickTaskPreset> &preset,
                                          const std::optional<ComposerRequest> &request) override;
    QFuture<void> submitRemoteTerminalText(const QString &text, ComposerPanelController *controller,
                                           const ComposerRequest &request) override;
    void composerPanelControllerDidCancel(ComposerPanelController *controller,
                                          const std::optional<ComposerRequest> &request) override;

Q_SIGNALS:
    // The open request or the waiting ones changed.
    void requestQueueChanged();

private:
    bool hasOpenRequest() const;
    void loadQueuedRequests();
    void setQueuedRequests(const QList<ComposerRequest> &requests);
    void presentRequest(const ComposerRequest &request, const QString &file);
    void finishOpenRequest(ComposerPanelController *panel, const ComposerRequest &request);
    void forgetOpenRequest();
    void forgetOpenRequestFile();
    void letGoOfClosedEditorPanel(const QPointer<ComposerPanelController> &panel);
    bool openRequestWasWithdrawn() const;
    void closeWithdrawnRequest();

    ComposerPresenter &m_composers;
    const ErrorAlertPresenter &m_errors;
    std::optional<ComposerRequest> m_currentRequest;
    // The file the open request was read from (its name need not be the request's id).
    std::optional<QString> m_currentRequestFile;
    QList<ComposerRequest> m_queuedRequests;
    // Every read of the folder goes through it (the status menu's too), so that each file is
    // decoded once.
    mutable EditorRequestQueue::PendingRequestIndex m_pendingRequests;
    bool m_scanScheduled = false;
    bool m_terminated = false;
};

} // namespace lumora
