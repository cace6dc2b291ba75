// SPDX-License-Identifier: MIT
#pragma once

#include "shell/EditorRequestQueue.h"

#include "composer/ComposerPanelControllerDelegate.h"

#include "lumora/ComposerRequest.h"

#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace lumora {

class ComposerPresenter;
class ErrorAlertPresenter;
class RemoteTerminalRequests;
class TerminalControl;
struct DistributedNotification;
struct LumoraExternalEditorCommand;

// The editor requests lumora-edit leaves in the queue folder: one is open in the editor
// composer at a time, the others wait. A submit or cancel answers the open request, closes its
// composer, shows the next one and hands the focus back.
//
// An editor request can also be opened for the terminal window in front, on the phone's
// behalf (RemoteTerminalRequests): it has no file and no waiting tool, and its submitted text
// is typed into that window. Main thread only.
class EditorRequestRoad final : public QObject, public ComposerPanelControllerDelegate {
    Q_OBJECT
public:
    EditorRequestRoad(ComposerPresenter &composers, const ErrorAlertPresenter &errors, TerminalControl &terminals,
                      QObject *parent = nullptr);
    ~EditorRequestRoad() override;

    // A "request created" notification: the folder is read again, once for a burst.
    void handleRequestNotification(const DistributedNotification &notification);
    // Shows the oldest waiting request when none is open; otherwise refreshes the waiting list.
    void processPendingRequests();

    // The open request, without its text: its composer holds that.
    const std::optional<ComposerRequest> &currentRequest() const { return m_currentRequest; }
    const QList<ComposerRequest> &queuedRequests() const { return m_queuedRequests; }
    // The waiting request files without the open one, read now; a listing failure is thrown.
    QList<ComposerRequest> recoverablePendingRequests() const;
    // The waiting requests and the open one, as the quit confirmation counts them.
    int activeEditorRequestCount() const;

    // At termination: every waiting request is answered "cancelled" (the open one too), and
    // later decisions of the composer change nothing.
    void cancelAllForTermination();

    // Captures the terminal window in front and opens an empty editor composer for it. The
    // command's fields are not consulted. Throws RemoteExternalEditorTriggerError, or
    // RemoteTerminalSubmissionError when the terminal has no focused window; nothing is
    // registered or shown then.
    void startRemoteExternalEditor(const LumoraExternalEditorCommand &command);
    // The requests opened for a terminal window, with their recovery records.
    RemoteTerminalRequests &terminalRequests() { return *m_terminalRequests; }
    bool hasCapturedTerminal(const QUuid &requestId) const;

    // ComposerPanelControllerDelegate, for the editor composer.
    void composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                          const QList<ScratchAttachment> &attachments,
                                          const std::optional<QuickTaskPreset> &preset,
                                          const std::optional<ComposerRequest> &request) override;
    void composerPanelControllerDidSubmitText(ComposerPanelController *controller, const ChunkedText &text,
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
    // Texts of this many characters or more are given back to the system once let go of.
    static constexpr qsizetype bigText = 256 * 1024;
    void presentRequest(ComposerRequest request, const std::optional<QString> &file);
    void finishRemoteTerminalSubmission(ComposerPanelController *panel, const ComposerRequest &request);
    void finishOpenRequest(ComposerPanelController *panel, const ComposerRequest &request);
    void forgetOpenRequest();
    void forgetOpenRequestFile();
    void letGoOfClosedEditorPanel(const QPointer<ComposerPanelController> &panel);
    bool openRequestWasWithdrawn() const;
    void closeWithdrawnRequest();
    // After a big text came in or went out: its passing copies are freed by then.
    void releaseMemoryAfterBigText(qsizetype textLength);

    // Stands for a text that is not kept: its length and a 64-bit hash, enough to tell whether
    // the user changed it.
    struct TextFingerprint {
        qsizetype length = 0;
        size_t hash = 0;
        static TextFingerprint of(QStringView text) { return {text.size(), qHash(text, 0)}; }
        bool operator==(const TextFingerprint &) const = default;
    };

    ComposerPresenter &m_composers;
    const ErrorAlertPresenter &m_errors;
    std::optional<ComposerRequest> m_currentRequest;
    // The open request's text as it came, which only its composer keeps.
    TextFingerprint m_currentRequestText;
    // The file the open request was read from (its name need not be the request's id).
    std::optional<QString> m_currentRequestFile;
    QList<ComposerRequest> m_queuedRequests;
    // Every read of the folder goes through it (the status menu's too), so that each file is
    // decoded once.
    mutable EditorRequestQueue::PendingRequestIndex m_pendingRequests;
    bool m_scanScheduled = false;
    RemoteTerminalRequests *m_terminalRequests;
    bool m_terminated = false;
};

} // namespace lumora
