// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ComposerRequest.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>

namespace lumora {

class PendingTerminalSubmissionTransaction;
class RemoteTerminalDeliveryDriver;
class RemoteTerminalTarget;
class TerminalControl;

// The editor requests opened on the phone's behalf for the terminal window in front: the
// window captured for each, and the delivery of a submitted text into it inside the recovery
// transaction, which keeps the text on disk until the delivery is confirmed. Such a request
// has no file and no waiting tool; the editor request road shows it like any other. Main
// thread only.
class RemoteTerminalRequests final : public QObject {
    Q_OBJECT
public:
    explicit RemoteTerminalRequests(TerminalControl &terminals, QObject *parent = nullptr);
    ~RemoteTerminalRequests() override;

    // Captures the terminal window in front and registers an empty request for it, to be shown
    // at once. Throws RemoteExternalEditorTriggerError (`editorOpen`: an editor request is
    // open already), or RemoteTerminalSubmissionError when the terminal has no focused window;
    // nothing is registered then.
    ComposerRequest capture(bool editorOpen);
    bool contains(const QUuid &requestId) const { return m_targets.contains(requestId); }
    // Types the text into the request's window inside the recovery transaction; one delivery
    // per request at a time. Fails with why; cancelled only when the application goes away.
    QFuture<void> deliver(const QString &text, const ComposerRequest &request);
    // The request was answered (delivered): its window is let go.
    void release(const QUuid &requestId) { m_targets.remove(requestId); }
    // The request's composer was cancelled: its window is let go and its recovery record goes.
    // False when it is not one of these requests.
    bool cancel(const QUuid &requestId);

    // At launch: every recovery record not marked delivered goes into the error log with the
    // path of the file that holds its text. Never fails; the records stay as they are.
    void recordRecoverableTerminalSubmissions();
    // Made on first use; the records live in "PendingTerminalSubmissions".
    PendingTerminalSubmissionTransaction &pendingTerminalSubmissionTransaction();

private:
    TerminalControl &m_terminals;
    RemoteTerminalDeliveryDriver *m_driver;
    std::unique_ptr<PendingTerminalSubmissionTransaction> m_transaction;
    // The terminal window captured for each open request, by request id.
    QHash<QUuid, std::shared_ptr<RemoteTerminalTarget>> m_targets;
    QSet<QUuid> m_inFlight;
};

} // namespace lumora
