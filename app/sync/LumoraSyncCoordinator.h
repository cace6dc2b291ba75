// SPDX-License-Identifier: MIT
#pragma once

#include "sync/ExternalEditorCommands.h"
#include "sync/HandledCommandLog.h"
#include "sync/PanelEditCommands.h"
#include "sync/PanelPublisher.h"
#include "sync/QuickTaskCommands.h"
#include "sync/QuickTaskSnapshots.h"
#include "sync/RemoteAttachmentImport.h"

#include "agents/QuickTaskSession.h"

#include "lumora/LumoraHost.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

namespace lumora {

class ComposerPanelController;
class LumoraRelaySyncService;
class UserDefaults;
struct SyncPass;

// This computer's side of the phone sync. Every 2 s, and whenever the application asks, one
// pass: the host record, the phone's external-editor commands, its panel edits, the open
// composers, its quick-task commands and the newest 20 quick tasks, in that order; the first
// failure ends the pass and is reported once (syncFailed) until the message changes or a pass
// succeeds. One failure does not: a composer the relay refuses as too large is reported on its
// own and left out until its text changes (see PanelPublisher), and the pass goes on. Passes
// never overlap: a request during a pass makes exactly one more.
//
// The steps are classes of their own, each handed the pass (SyncPass); this class keeps the
// life cycle, the timer, the order and the failures. It reaches the rest of the application
// only through the providers and runners the shell installs; an empty runner means that kind
// of command is not served (not even fetched). Failures of a runner go back to the phone as
// the command's rejection. Handled command ids are kept on disk per room, so no command is
// carried out twice. Main thread only.
class LumoraSyncCoordinator final : public QObject {
    Q_OBJECT
public:
    static constexpr int passIntervalMilliseconds = 2000;
    static constexpr int hostTimeToLiveSeconds = 20;

    // `handledCommandsDirectory` holds the handled command ids of each room.
    LumoraSyncCoordinator(LumoraRelaySyncService &relay, UserDefaults &defaults, QString handledCommandsDirectory,
                          QObject *parent = nullptr);
    ~LumoraSyncCoordinator() override;

    // --- Installed by the shell once, before start() ---
    // The open composers: the quick-task composers, then the editor composer.
    std::function<QList<ComposerPanelController *>()> panelControllersProvider = [] {
        return QList<ComposerPanelController *>{};
    };
    std::function<QList<QuickTaskSession>()> quickTaskSessionsProvider = [] { return QList<QuickTaskSession>{}; };
    QuickTaskSnapshots::TranscriptProvider quickTaskTranscriptProvider = [](const QUuid &) {
        return std::optional<QString>{};
    };
    // Starts a quick task for the command with the received files; the future gives the running
    // session or fails with what the phone is told.
    QuickTaskCommands::Runner quickTaskCommandRunner;
    // Opens an editor for the terminal window in front; throws what the phone is told.
    ExternalEditorCommands::Runner externalEditorCommandRunner;

    // The timer and a first pass at once; a second call does nothing.
    void start();
    // No more passes (requests too are ignored until start()); the one running is abandoned;
    // the host record is sent once more with no time left, so the phone drops this computer at
    // once (not when unpaired). Nothing waits for it here; the future finishes once the relay
    // has answered that record (at once when none is sent), for a quit that lets it leave.
    QFuture<void> stop();
    void requestSyncNow();
    bool isStarted() const { return m_timer.isActive(); }
    bool isPassRunning() const { return !m_pass.isNull(); }

    QUuid hostID() const { return m_hostID; }
    QString deviceID() const;
    LumoraHost makeHost(const QDateTime &now, int timeToLiveSeconds) const;

Q_SIGNALS:
    // A pass failed with a message not reported since the last good pass, or the relay refused
    // a composer as too large.
    void syncFailed(const QString &title, const QString &message);
    // A pass ended (successfully or not, or with nothing to do while unpaired).
    void passFinished();

private:
    QFuture<void> performSync();
    QFuture<void> runSteps(const SyncPass &pass);
    void finishPass(QObject *pass, std::exception_ptr failure);
    void recordSyncError(const QString &message);
    void clearTransientState();

    LumoraRelaySyncService &m_relay;
    UserDefaults &m_defaults;
    const QUuid m_hostID;
    QTimer m_timer;
    QPointer<QObject> m_pass; // the context of the running pass; deleted to abandon it
    // The host record a pass is sending: stop()'s last record must arrive after it.
    QFuture<LumoraHost> m_hostSave;
    bool m_shouldRunAgain = false;
    bool m_stopped = false; // by stop(), until start()
    std::optional<QString> m_lastRecordedError;

    // The steps, with what they remember from pass to pass (forgotten when unpaired).
    HandledCommandLog m_handledCommands;
    RemoteAttachmentImport m_attachments;
    PanelPublisher m_panels;
    PanelEditCommands m_panelEdits{m_panels, m_attachments};
    QuickTaskSnapshots m_snapshots;
    QuickTaskCommands m_quickTasks{m_attachments, m_snapshots};
};

} // namespace lumora
