// SPDX-License-Identifier: MIT
#pragma once

#include "sync/HandledCommandLog.h"

#include "agents/QuickTaskSession.h"
#include "agents/ScratchAttachment.h"

#include "lumora/LumoraExternalEditorCommand.h"
#include "lumora/LumoraHost.h"
#include "lumora/LumoraPanelEditCommand.h"
#include "lumora/LumoraPanelSession.h"
#include "lumora/LumoraQuickTaskCommand.h"
#include "lumora/LumoraQuickTaskSnapshot.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

namespace lumora {

class ComposerPanelController;
class LumoraRelaySyncService;
class UserDefaults;

// This computer's side of the phone sync. Every 2 s, and whenever the application asks, one
// pass: the host record, the phone's external-editor commands, its panel edits, the open
// composers, its quick-task commands and the newest 20 quick tasks, in that order; the first
// failure ends the pass and is reported once (syncFailed) until the message changes or a pass
// succeeds. Passes never overlap: a request during a pass makes exactly one more.
//
// It reaches the rest of the application only through the providers and runners the shell
// installs; an empty runner means that kind of command is not served (not even fetched).
// Failures of a runner go back to the phone as the command's rejection. Handled command ids
// are kept on disk per room, so no command is carried out twice. Main thread only.
class LumoraSyncCoordinator final : public QObject {
    Q_OBJECT
public:
    // The part of a panel record whose change makes its revision grow.
    struct PanelContentSignature {
        QString text;
        QList<QUuid> attachmentIDs;
        PanelContentSignature() = default;
        explicit PanelContentSignature(const LumoraPanelSession &session);
        bool operator==(const PanelContentSignature &) const = default;
    };

    static constexpr int passIntervalMilliseconds = 2000;
    static constexpr int hostTimeToLiveSeconds = 20;
    static constexpr int panelTimeToLiveSeconds = 20;
    static constexpr int panelLeaseSeconds = 12;
    static constexpr int commandFetchLimit = 100;
    static constexpr int snapshotLimit = 20;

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
    std::function<std::optional<QString>(const QUuid &)> quickTaskTranscriptProvider = [](const QUuid &) {
        return std::optional<QString>{};
    };
    // Starts a quick task for the command with the received files; the future gives the running
    // session or fails with what the phone is told.
    std::function<QFuture<QuickTaskSession>(const LumoraQuickTaskCommand &, const QList<ScratchAttachment> &)>
        quickTaskCommandRunner;
    // Opens an editor for the terminal window in front; throws what the phone is told.
    std::function<void(const LumoraExternalEditorCommand &)> externalEditorCommandRunner;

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
    LumoraPanelSession makePanelSession(ComposerPanelController &panel, qint64 revision, const QDateTime &now) const;

    // Per panel and phone ("<panel UUID>:<device>"), the id of the edit that wins: the greatest
    // sequence, then the latest request; the first met on a tie.
    static QMap<QString, QUuid> latestCommandIDsBySequenceKey(const QList<LumoraPanelEditCommand> &commands);
    static QString sequenceKey(const LumoraPanelEditCommand &command);
    // Line breaks become spaces, ends trimmed, at most 120 characters (117 and "...").
    static QString promptSummary(const QString &prompt);

Q_SIGNALS:
    // A pass failed with a message not reported since the last good pass.
    void syncFailed(const QString &title, const QString &message);
    // A pass ended (successfully or not, or with nothing to do while unpaired).
    void passFinished();

private:
    QFuture<void> performSync();
    void finishPass(QObject *pass, std::exception_ptr failure);
    void recordSyncError(const QString &message);
    void clearTransientState();

    QFuture<void> handlePendingExternalEditorCommands(const QDateTime &now);
    QFuture<void> handlePendingPanelEditCommands(const QDateTime &now);
    QFuture<void> handlePanelEditCommand(const LumoraPanelEditCommand &command,
                                         const QHash<QUuid, QPointer<ComposerPanelController>> &panels,
                                         const QMap<QString, QUuid> &winners, const QDateTime &now);
    QFuture<void> apply(const LumoraPanelEditCommand &command, QPointer<ComposerPanelController> panel,
                        const QDateTime &now);
    QFuture<void> resolvePanelEdit(LumoraPanelEditCommand command, std::optional<qint64> appliedRevision,
                                   LumoraPanelEditCommandState state, const std::optional<QString> &message,
                                   const QDateTime &now);
    QFuture<void> publishPanelSessions(const QDateTime &now);
    QFuture<void> handlePendingQuickTaskCommands(const QDateTime &now);
    QFuture<void> handleQuickTaskCommand(const LumoraQuickTaskCommand &command, const QDateTime &now);
    QFuture<void> reject(const LumoraQuickTaskCommand &command, const QString &reason, const QDateTime &now);
    QFuture<void> publishQuickTaskSnapshots(const QDateTime &now);
    QFuture<QList<ScratchAttachment>> importedScratchAttachments(const QList<LumoraRemoteAttachment> &attachments,
                                                                 const std::optional<QUuid> &panelID);
    LumoraQuickTaskSnapshot makeSnapshot(const QuickTaskSession &session, const QDateTime &now) const;
    void forgetPanel(const QUuid &panelID);
    QObject *pass() const { return m_pass.data(); }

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

    // Bookkeeping from pass to pass; emptied when unpaired.
    QHash<QUuid, qint64> m_panelRevisions;
    QHash<QUuid, PanelContentSignature> m_panelSignatures;
    QHash<QUuid, LumoraPanelSession> m_lastPublishedPanelSessions;
    QHash<QUuid, QUuid> m_remoteCommandIDsBySessionID;
    QHash<QString, qint64> m_lastAppliedPanelEditSequenceByPanelDevice;
    QHash<QUuid, QSet<QUuid>> m_importedRemoteAttachmentIDsByPanelID;
    QHash<QUuid, ScratchAttachment> m_importedRemoteAttachmentsByID;
    HandledCommandLog m_handledCommands;
};

} // namespace lumora
