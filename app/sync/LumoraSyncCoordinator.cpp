// SPDX-License-Identifier: MIT
#include "sync/LumoraSyncCoordinator.h"

#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "composer/ComposerPanelController.h"
#include "composer/ComposerRemoteEditing.h"

#include "agents/AppSettings.h"
#include "agents/ScratchAttachmentImportStore.h"

#include "lumora/Async.h"
#include "lumora/LumoraSyncTextHash.h"
#include "lumora/UserDefaults.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace lumora {

using async::andThen;
using async::attempt;
using async::forEach;
using async::whenSettled;

namespace {

const QString syncFailedTitle = QStringLiteral("Lumora Relay sync failed.");
const QString externalEditorAccepted = QStringLiteral("Terminal external editor requested.");
const QString panelCancelledMessage = QStringLiteral("Panel cancelled.");
const QString supersededMessage = QStringLiteral("Superseded by a newer edit.");
const QString panelGoneMessage = QStringLiteral("Panel is no longer open.");

class PanelEditError final : public Error {
public:
    using Error::Error;
};

PanelEditError conflictError()
{
    return PanelEditError(QStringLiteral("Panel changed on this computer after the iPhone edit started."));
}

PanelEditError submitNotAllowedError()
{
    return PanelEditError(QStringLiteral("This panel cannot be submitted back to Terminal from iPhone."));
}

PanelEditError cancelNotAllowedError()
{
    return PanelEditError(QStringLiteral("This panel cannot be cancelled from iPhone."));
}

QString describe(const std::exception_ptr &error)
{
    return errorDescription(error);
}

LumoraQuickTaskBackendIdentifier backendIdentifier(QuickTaskCLIBackend backend)
{
    return parseLumoraQuickTaskBackendIdentifier(rawValue(backend)).value_or(LumoraQuickTaskBackendIdentifier::Codex);
}

LumoraQuickTaskStatus snapshotStatus(QuickTaskSession::Status status)
{
    switch (status) {
    case QuickTaskSession::Status::Running:
        return LumoraQuickTaskStatus::Running;
    case QuickTaskSession::Status::Succeeded:
        return LumoraQuickTaskStatus::Succeeded;
    case QuickTaskSession::Status::Failed:
        return LumoraQuickTaskStatus::Failed;
    case QuickTaskSession::Status::Cancelled:
        break;
    }
    return LumoraQuickTaskStatus::Cancelled;
}

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

// A final record of a panel: no lease, expiring 20 s from now.
LumoraPanelSession finalRecord(LumoraPanelSession record, LumoraPanelState state, const QDateTime &now)
{
    record.state = state;
    record.leaseExpiresAt.reset();
    record.updatedAt = now;
    record.expiresAt = now.addSecs(LumoraSyncCoordinator::panelTimeToLiveSeconds);
    return record;
}

} // namespace

LumoraSyncCoordinator::PanelContentSignature::PanelContentSignature(const LumoraPanelSession &session)
    : text(session.text)
{
    for (const LumoraRemoteAttachment &attachment : session.attachments)
        attachmentIDs.append(attachment.id);
}

LumoraSyncCoordinator::LumoraSyncCoordinator(LumoraRelaySyncService &relay, UserDefaults &defaults,
                                             QString handledCommandsDirectory, QObject *parent)
    : QObject(parent), m_relay(relay), m_defaults(defaults), m_hostID(SyncHostIdentity::stableHostIDForApp(defaults)),
      m_handledCommands(std::move(handledCommandsDirectory))
{
    m_timer.setInterval(passIntervalMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &LumoraSyncCoordinator::requestSyncNow);
}

LumoraSyncCoordinator::~LumoraSyncCoordinator() = default;

QString LumoraSyncCoordinator::deviceID() const
{
    return m_relay.deviceID();
}

// ---- life cycle -----------------------------------------------------------------------------

void LumoraSyncCoordinator::start()
{
    if (m_timer.isActive())
        return;
    m_stopped = false;
    m_timer.start();
    requestSyncNow();
}

QFuture<void> LumoraSyncCoordinator::stop()
{
    m_stopped = true;
    m_timer.stop();
    delete m_pass.data(); // the running pass calls nothing back any more
    try {
        if (!m_relay.currentPairing())
            return async::ready();
    } catch (const std::exception &) {
        return async::ready(); // the keyring cannot answer: the host expires on its own
    }
    // The phone drops the host when it arrives. A host record of the abandoned pass still on
    // its way would arrive later and announce the host again for 20 s, so the last record
    // follows it.
    async::Promise<void> sent;
    auto sendLast = [this, sent, last = makeHost(QDateTime::currentDateTimeUtc(), 0)]() mutable {
        try {
            async::whenFinished(m_relay.saveHost(last), this, [sent](const QFuture<LumoraHost> &) mutable { sent.resolve(); });
        } catch (const std::exception &) {
            // A last record that cannot be sent changes nothing: the host expires on its own.
            sent.resolve();
        }
    };
    if (m_hostSave.isFinished())
        sendLast();
    else
        async::whenFinished(m_hostSave, this, [sendLast](const QFuture<LumoraHost> &) mutable { sendLast(); });
    return sent.future();
}

void LumoraSyncCoordinator::requestSyncNow()
{
    // Stopped: a pass now would announce the host again after its last record.
    if (m_stopped)
        return;
    if (m_pass) {
        m_shouldRunAgain = true;
        return;
    }
    QObject *pass = new QObject(this);
    m_pass = pass;
    QFuture<void> done = attempt([this] { return performSync(); });
    async::whenFinished(done, pass, [this, pass](QFuture<void> finished) {
        std::exception_ptr failure;
        try {
            async::valueOf(finished);
        } catch (...) {
            failure = std::current_exception();
        }
        finishPass(pass, failure);
    });
}

void LumoraSyncCoordinator::finishPass(QObject *pass, std::exception_ptr failure)
{
    // A pass that worked (paired or not) lets the next failure be told again. The pairing is
    // not read here: a keyring that cannot answer would throw out of this callback and leave
    // the pass marked as running for good.
    if (failure)
        recordSyncError(describe(failure));
    else
        m_lastRecordedError.reset();
    pass->deleteLater();
    m_pass.clear();
    Q_EMIT passFinished();
    if (m_shouldRunAgain) {
        m_shouldRunAgain = false;
        requestSyncNow();
    }
}

void LumoraSyncCoordinator::recordSyncError(const QString &message)
{
    if (m_lastRecordedError == message)
        return;
    m_lastRecordedError = message;
    Q_EMIT syncFailed(syncFailedTitle, message);
}

void LumoraSyncCoordinator::clearTransientState()
{
    m_panelRevisions.clear();
    m_panelSignatures.clear();
    m_lastPublishedPanelSessions.clear();
    m_remoteCommandIDsBySessionID.clear();
    m_lastAppliedPanelEditSequenceByPanelDevice.clear();
    m_importedRemoteAttachmentIDsByPanelID.clear();
    m_importedRemoteAttachmentsByID.clear();
    m_handledCommands.forget();
}

// ---- the pass -------------------------------------------------------------------------------

QFuture<void> LumoraSyncCoordinator::performSync()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<LumoraRelayPairing> pairing = m_relay.currentPairing();
    if (!pairing) {
        clearTransientState();
        m_lastRecordedError.reset();
        return async::ready();
    }
    m_handledCommands.useRoom(pairing->roomID);
    QObject *context = pass();
    return andThen(m_relay.ensurePairing(SyncHostIdentity::current(m_defaults, deviceID())), context,
                   [this, now, context](const LumoraRelayPairing &) {
        m_hostSave = m_relay.saveHost(makeHost(now, hostTimeToLiveSeconds));
        return andThen(m_hostSave, context, [this, now, context](const LumoraHost &) {
            return andThen(handlePendingExternalEditorCommands(now), context, [this, now, context] {
                return andThen(handlePendingPanelEditCommands(now), context, [this, now, context] {
                    return andThen(publishPanelSessions(now), context, [this, now, context] {
                        return andThen(handlePendingQuickTaskCommands(now), context,
                                       [this, now] { return publishQuickTaskSnapshots(now); });
                    });
                });
            });
        });
    });
}

LumoraHost LumoraSyncCoordinator::makeHost(const QDateTime &now, int timeToLiveSeconds) const
{
    const LumoraRelayHostIdentity identity = SyncHostIdentity::current(m_defaults, deviceID());
    LumoraHost host;
    host.id = m_hostID;
    host.deviceID = identity.deviceID;
    host.deviceName = identity.deviceName;
    host.appVersion = identity.appVersion;
    host.supportedCapabilities = {QStringLiteral("panel-text-sync"),         QStringLiteral("panel-edit-command"),
                                  QStringLiteral("panel-cancel-command"),    QStringLiteral("external-editor-command"),
                                  QStringLiteral("quick-task-command"),      QStringLiteral("quick-task-result-sync")};
    host.preferredQuickTaskBackend = parseLumoraQuickTaskBackendIdentifier(rawValue(AppSettings::quickTaskCLIBackend()));
    if (const std::optional<QuickTaskPreset> preset = AppSettings::selectedQuickTaskPreset())
        host.preferredQuickTaskPreset = LumoraQuickTaskPresetSnapshot{preset->model, preset->reasoningEffort};
    host.lastSeenAt = now;
    host.expiresAt = now.addSecs(timeToLiveSeconds);
    return host;
}

// ---- external-editor commands ---------------------------------------------------------------

QFuture<void> LumoraSyncCoordinator::handlePendingExternalEditorCommands(const QDateTime &now)
{
    if (!externalEditorCommandRunner)
        return async::ready();
    QObject *context = pass();
    return andThen(m_relay.fetchPendingExternalEditorCommands(m_hostID, commandFetchLimit), context,
                   [this, now, context](const QList<LumoraExternalEditorCommand> &commands) {
        return forEach<LumoraExternalEditorCommand>(commands, context, [this, now, context](const LumoraExternalEditorCommand &command) {
            if (m_handledCommands.contains(command.id))
                return async::ready();
            // Remembered before anything is done, so it is never done twice.
            m_handledCommands.remember(command.id);
            const auto rejectWith = [this, command, now](const QString &reason) {
                LumoraExternalEditorCommand rejected = command;
                rejected.state = LumoraExternalEditorCommandState::Rejected;
                rejected.updatedAt = now;
                rejected.resolutionMessage = reason;
                return andThen(m_relay.saveExternalEditorCommand(rejected), pass(),
                               [](const LumoraExternalEditorCommand &) { return async::ready(); });
            };
            try {
                externalEditorCommandRunner(command);
            } catch (...) {
                return rejectWith(describe(std::current_exception()));
            }
            LumoraExternalEditorCommand accepted = command;
            accepted.state = LumoraExternalEditorCommandState::Accepted;
            accepted.updatedAt = now;
            accepted.resolutionMessage = externalEditorAccepted;
            return whenSettled(m_relay.saveExternalEditorCommand(accepted), context,
                               [rejectWith](QFuture<LumoraExternalEditorCommand> saved) {
                try {
                    async::valueOf(saved);
                    return async::ready();
                } catch (...) {
                    return rejectWith(describe(std::current_exception()));
                }
            });
        });
    });
}

// ---- panel edit commands --------------------------------------------------------------------

QString LumoraSyncCoordinator::sequenceKey(const LumoraPanelEditCommand &command)
{
    return command.panelID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char(':') + command.sourceDeviceID;
}

QMap<QString, QUuid> LumoraSyncCoordinator::latestCommandIDsBySequenceKey(const QList<LumoraPanelEditCommand> &commands)
{
    QMap<QString, const LumoraPanelEditCommand *> kept;
    for (const LumoraPanelEditCommand &command : commands) {
        const QString key = sequenceKey(command);
        const LumoraPanelEditCommand *current = kept.value(key);
        if (!current || command.clientSequence > current->clientSequence
            || (command.clientSequence == current->clientSequence && command.requestedAt > current->requestedAt))
            kept.insert(key, &command);
    }
    QMap<QString, QUuid> winners;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        winners.insert(it.key(), it.value()->id);
    return winners;
}

QFuture<void> LumoraSyncCoordinator::handlePendingPanelEditCommands(const QDateTime &now)
{
    QHash<QUuid, QPointer<ComposerPanelController>> panels;
    for (ComposerPanelController *panel : panelControllersProvider())
        panels.insert(panel->syncIdentifier(), panel);
    QObject *context = pass();
    return andThen(m_relay.fetchPendingPanelEditCommands(m_hostID, commandFetchLimit), context,
                   [this, now, context, panels](QList<LumoraPanelEditCommand> commands) {
        commands.removeIf([this](const LumoraPanelEditCommand &command) { return m_handledCommands.contains(command.id); });
        if (commands.isEmpty())
            return async::ready();
        const QMap<QString, QUuid> winners = latestCommandIDsBySequenceKey(commands);
        return forEach<LumoraPanelEditCommand>(commands, context, [this, now, panels, winners](const LumoraPanelEditCommand &command) {
            return handlePanelEditCommand(command, panels, winners, now);
        });
    });
}

QFuture<void> LumoraSyncCoordinator::handlePanelEditCommand(const LumoraPanelEditCommand &command,
                                                            const QHash<QUuid, QPointer<ComposerPanelController>> &panels,
                                                            const QMap<QString, QUuid> &winners, const QDateTime &now)
{
    if (winners.value(sequenceKey(command)) != command.id)
        return resolvePanelEdit(command, m_panelRevisions.value(command.panelID, 0),
                                LumoraPanelEditCommandState::Accepted, supersededMessage, now);
    const QPointer<ComposerPanelController> panel = panels.value(command.panelID);
    if (!panel)
        return resolvePanelEdit(command, command.appliedRevision, LumoraPanelEditCommandState::Rejected,
                                panelGoneMessage, now);
    return whenSettled(attempt([&] { return apply(command, panel, now); }), pass(),
                       [this, command, now](QFuture<void> applied) {
        try {
            async::valueOf(applied);
            return async::ready();
        } catch (...) {
            return resolvePanelEdit(command, command.appliedRevision, LumoraPanelEditCommandState::Rejected,
                                    describe(std::current_exception()), now);
        }
    });
}

QFuture<void> LumoraSyncCoordinator::resolvePanelEdit(LumoraPanelEditCommand command,
                                                      std::optional<qint64> appliedRevision,
                                                      LumoraPanelEditCommandState state,
                                                      const std::optional<QString> &message, const QDateTime &now)
{
    command.state = state;
    command.updatedAt = now;
    command.appliedRevision = appliedRevision;
    command.resolutionMessage = message;
    const QUuid id = command.id;
    return andThen(m_relay.savePanelEditCommand(command), pass(), [this, id](const LumoraPanelEditCommand &) {
        m_handledCommands.remember(id);
        return async::ready();
    });
}

QFuture<void> LumoraSyncCoordinator::apply(const LumoraPanelEditCommand &command,
                                           QPointer<ComposerPanelController> panel, const QDateTime &now)
{
    const QString key = sequenceKey(command);
    const qint64 revision = m_panelRevisions.value(command.panelID, 0);
    const std::optional<qint64> lastApplied = m_lastAppliedPanelEditSequenceByPanelDevice.contains(key)
        ? std::optional(m_lastAppliedPanelEditSequenceByPanelDevice.value(key))
        : std::nullopt;
    QObject *context = pass();

    if (lastApplied && command.clientSequence <= *lastApplied)
        return resolvePanelEdit(command, revision, LumoraPanelEditCommandState::Accepted, supersededMessage, now);

    if (command.cancelPanelAfterApply.value_or(false)) {
        if (!panel->allowsRemoteTerminalSubmit())
            throw cancelNotAllowedError();
        const LumoraPanelSession cancelled =
            finalRecord(makePanelSession(*panel, revision, now), LumoraPanelState::Cancelled, now);
        return andThen(m_relay.savePanelSession(cancelled), context,
                       [this, command, key, revision, panel, now](const LumoraPanelSession &) {
            forgetPanel(command.panelID);
            m_lastAppliedPanelEditSequenceByPanelDevice.insert(key, command.clientSequence);
            if (!panel)
                throw Error(panelGoneMessage);
            ComposerRemoteEditing(*panel).cancelForRemotePanelEdit();
            return resolvePanelEdit(command, revision, LumoraPanelEditCommandState::Accepted, panelCancelledMessage, now);
        });
    }

    const LumoraPanelSession current = makePanelSession(*panel, revision, now);
    if (!lastApplied && command.baseRevision != revision) {
        const PanelContentSignature signature(current);
        if (command.baseTextHash != LumoraSyncTextHash::sha256(current.text)
            || command.baseAttachmentIDs != signature.attachmentIDs)
            throw conflictError();
    }
    const bool submit = command.submitPanelAfterApply.value_or(false);
    if (submit && !panel->allowsRemoteTerminalSubmit())
        throw submitNotAllowedError();
    // A revision at the top of its range cannot grow: the phone would never see a newer one.
    if (std::max(command.baseRevision, revision) == std::numeric_limits<qint64>::max())
        throw PanelEditError(QStringLiteral("The panel's revision cannot grow any further."));

    return andThen(importedScratchAttachments(command.attachments, command.panelID), context,
                   [this, command, key, revision, panel, current, submit, now, context](const QList<ScratchAttachment> &copies) {
        if (!panel)
            throw Error(panelGoneMessage);
        ComposerRemoteEditing editing(*panel);
        editing.appendManagedRemoteAttachments(copies);
        const qint64 newRevision = std::max(command.baseRevision, revision) + 1;

        LumoraPanelSession edit;
        edit.id = command.panelID;
        edit.hostID = m_hostID;
        edit.panelKind = current.panelKind;
        edit.title = current.title;
        edit.text = command.proposedText;
        edit.selection = command.proposedSelection;
        edit.state = LumoraPanelState::Editing;
        edit.revision = newRevision;
        edit.activeEditorDeviceID = deviceID();
        edit.attachments = command.attachments;
        edit.allowsRemoteTerminalSubmit = false;
        edit.createdAt = current.createdAt;
        edit.updatedAt = now;
        edit.expiresAt = now.addSecs(panelTimeToLiveSeconds);
        editing.applyRemoteSyncSession(edit);

        m_panelRevisions.insert(command.panelID, newRevision);
        m_panelSignatures.insert(command.panelID, PanelContentSignature(makePanelSession(*panel, newRevision, now)));
        m_lastAppliedPanelEditSequenceByPanelDevice.insert(key, command.clientSequence);

        const auto accept = [this, command, newRevision, now] {
            return resolvePanelEdit(command, newRevision, LumoraPanelEditCommandState::Accepted, std::nullopt, now);
        };
        if (!submit)
            return accept();
        return andThen(editing.submitForRemotePanelEdit(), context, [this, command, edit, now, context, accept] {
            return andThen(m_relay.savePanelSession(finalRecord(edit, LumoraPanelState::Submitted, now)), context,
                           [this, command, accept](const LumoraPanelSession &) {
                forgetPanel(command.panelID);
                return accept();
            });
        });
    });
}

void LumoraSyncCoordinator::forgetPanel(const QUuid &panelID)
{
    m_lastPublishedPanelSessions.remove(panelID);
    m_panelRevisions.remove(panelID);
    m_panelSignatures.remove(panelID);
}

// ---- panel publishing -----------------------------------------------------------------------

LumoraPanelSession LumoraSyncCoordinator::makePanelSession(ComposerPanelController &panel, qint64 revision,
                                                           const QDateTime &now) const
{
    const ComposerRemoteEditing editing(panel);
    LumoraPanelSession session;
    session.id = panel.syncIdentifier();
    session.hostID = m_hostID;
    session.panelKind = panel.request() ? LumoraPanelKind::Editor : LumoraPanelKind::QuickTask;
    session.title = editing.syncTitle();
    session.text = editing.text();
    session.selection = editing.selection();
    session.state = LumoraPanelState::Editing;
    session.revision = revision;
    session.activeEditorDeviceID = deviceID();
    session.leaseExpiresAt = now.addSecs(panelLeaseSeconds);
    for (const ScratchAttachment &attachment : panel.scratchAttachments())
        session.attachments.append(ComposerRemoteEditing::remoteAttachment(attachment, now));
    session.allowsRemoteTerminalSubmit = panel.allowsRemoteTerminalSubmit();
    session.createdAt = panel.request() ? panel.request()->createdAt : now;
    session.updatedAt = now;
    session.expiresAt = now.addSecs(panelTimeToLiveSeconds);
    return session;
}

QFuture<void> LumoraSyncCoordinator::publishPanelSessions(const QDateTime &now)
{
    QList<QPointer<ComposerPanelController>> panels;
    QSet<QUuid> open;
    for (ComposerPanelController *panel : panelControllersProvider()) {
        panels.append(panel);
        open.insert(panel->syncIdentifier());
    }
    QObject *context = pass();
    const auto publish = [this, now, context](const QPointer<ComposerPanelController> &panel) {
        if (!panel) // closed while an earlier save was awaited: it is closed on the next pass
            return async::ready();
        const QUuid id = panel->syncIdentifier();
        qint64 revision = m_panelRevisions.value(id, 0);
        const PanelContentSignature signature(makePanelSession(*panel, revision, now));
        if (!m_panelSignatures.contains(id) || !(m_panelSignatures.value(id) == signature))
            revision = revision < std::numeric_limits<qint64>::max() ? revision + 1 : revision;
        const LumoraPanelSession record = makePanelSession(*panel, revision, now);
        return andThen(m_relay.savePanelSession(record), context, [this, id, revision, signature](const LumoraPanelSession &saved) {
            m_panelRevisions.insert(id, revision);
            m_panelSignatures.insert(id, signature);
            m_lastPublishedPanelSessions.insert(id, saved);
            return async::ready();
        });
    };
    return andThen(forEach<QPointer<ComposerPanelController>>(panels, context, publish), context, [this, now, context, open] {
        QList<LumoraPanelSession> vanished;
        for (auto it = m_lastPublishedPanelSessions.cbegin(); it != m_lastPublishedPanelSessions.cend(); ++it)
            if (!open.contains(it.key()))
                vanished.append(it.value());
        const auto close = [this, now, context](const LumoraPanelSession &last) {
            return andThen(m_relay.savePanelSession(finalRecord(last, LumoraPanelState::Closed, now)), context,
                           [this, id = last.id](const LumoraPanelSession &) {
                m_lastPublishedPanelSessions.remove(id);
                return async::ready();
            });
        };
        return andThen(forEach<LumoraPanelSession>(vanished, context, close), context, [this, open] {
            m_panelRevisions.removeIf([&](const auto &entry) { return !open.contains(entry.key()); });
            m_panelSignatures.removeIf([&](const auto &entry) { return !open.contains(entry.key()); });
            return async::ready();
        });
    });
}

// ---- quick-task commands --------------------------------------------------------------------

QFuture<void> LumoraSyncCoordinator::handlePendingQuickTaskCommands(const QDateTime &now)
{
    if (!quickTaskCommandRunner)
        return async::ready();
    QObject *context = pass();
    return andThen(m_relay.fetchPendingQuickTaskCommands(m_hostID, commandFetchLimit), context,
                   [this, now, context](const QList<LumoraQuickTaskCommand> &commands) {
        return forEach<LumoraQuickTaskCommand>(commands, context, [this, now](const LumoraQuickTaskCommand &command) {
            return handleQuickTaskCommand(command, now);
        });
    });
}

QFuture<void> LumoraSyncCoordinator::handleQuickTaskCommand(const LumoraQuickTaskCommand &command, const QDateTime &now)
{
    if (m_handledCommands.contains(command.id))
        return async::ready();
    m_handledCommands.remember(command.id);
    QObject *context = pass();
    const auto rejectOnFailure = [this, command, now](auto step) {
        try {
            return step();
        } catch (...) {
            return reject(command, describe(std::current_exception()), now);
        }
    };
    return whenSettled(importedScratchAttachments(command.attachments, std::nullopt), context,
                       [this, command, now, context, rejectOnFailure](QFuture<QList<ScratchAttachment>> imported) {
        return rejectOnFailure([&] {
            const QList<ScratchAttachment> attachments = async::valueOf(imported);
            if (!quickTaskCommandRunner)
                throw Error(QStringLiteral("Lumora is shutting down."));
            return whenSettled(quickTaskCommandRunner(command, attachments), context,
                               [this, command, now, context, rejectOnFailure](QFuture<QuickTaskSession> started) {
                return rejectOnFailure([&] {
                    const QuickTaskSession session = async::valueOf(started);
                    m_remoteCommandIDsBySessionID.insert(session.id, command.id);
                    LumoraQuickTaskCommand accepted = command;
                    accepted.state = LumoraQuickTaskCommandState::Accepted;
                    accepted.updatedAt = now;
                    // A failed acceptance is told as a rejection; the task keeps running.
                    return whenSettled(m_relay.saveQuickTaskCommand(accepted), context,
                                       [rejectOnFailure](QFuture<LumoraQuickTaskCommand> saved) {
                        return rejectOnFailure([&] {
                            async::valueOf(saved);
                            return async::ready();
                        });
                    });
                });
            });
        });
    });
}

QFuture<void> LumoraSyncCoordinator::reject(const LumoraQuickTaskCommand &command, const QString &reason,
                                            const QDateTime &now)
{
    LumoraQuickTaskCommand rejected = command;
    rejected.state = LumoraQuickTaskCommandState::Rejected;
    rejected.updatedAt = now;
    QObject *context = pass();
    return andThen(m_relay.saveQuickTaskCommand(rejected), context, [this, command, reason, now, context](const LumoraQuickTaskCommand &) {
        LumoraQuickTaskSnapshot snapshot;
        snapshot.id = command.id;
        snapshot.commandID = command.id;
        snapshot.hostID = m_hostID;
        snapshot.backend = command.backend;
        snapshot.promptSummary = promptSummary(command.prompt);
        snapshot.status = LumoraQuickTaskStatus::Failed;
        snapshot.startedAt = command.requestedAt;
        snapshot.updatedAt = now;
        snapshot.finishedAt = now;
        snapshot.elapsedSeconds = secondsBetween(command.requestedAt, now);
        snapshot.errorSummary = reason;
        return andThen(m_relay.saveQuickTaskSnapshot(snapshot), context,
                       [](const LumoraQuickTaskSnapshot &) { return async::ready(); });
    });
}

QFuture<QList<ScratchAttachment>> LumoraSyncCoordinator::importedScratchAttachments(
    const QList<LumoraRemoteAttachment> &attachments, const std::optional<QUuid> &panelID)
{
    auto result = std::make_shared<QList<ScratchAttachment>>();
    QObject *context = pass();
    const auto noteFor = [this, panelID](const QUuid &id) {
        if (panelID)
            m_importedRemoteAttachmentIDsByPanelID[*panelID].insert(id);
    };
    QFuture<void> done = forEach<LumoraRemoteAttachment>(attachments, context,
                                                        [this, result, noteFor, context](const LumoraRemoteAttachment &remote) {
        // A copy whose file is gone (its composer discarded it, the user removed it, its task
        // was cleared) is received again rather than handed on as a missing file.
        if (const auto known = m_importedRemoteAttachmentsByID.constFind(remote.id);
            known != m_importedRemoteAttachmentsByID.cend() && QFileInfo::exists(known->path)) {
            result->append(*known);
            noteFor(remote.id);
            return async::ready();
        }
        if (!remote.assetRecordName)
            throw Error(remote.displayName + QStringLiteral(" has no relay attachment record."));
        return andThen(m_relay.fetchAttachmentAsset(*remote.assetRecordName), context,
                       [this, result, noteFor, remote](const QString &downloaded) {
            ScratchAttachment copy;
            try {
                copy = ScratchAttachmentImportStore::importRemoteFile(remote.id, downloaded, remote.filename);
            } catch (...) {
                LumoraRelaySyncService::discardDownloadedAttachment(downloaded);
                throw;
            }
            LumoraRelaySyncService::discardDownloadedAttachment(downloaded);
            result->append(copy);
            m_importedRemoteAttachmentsByID.insert(remote.id, copy);
            noteFor(remote.id);
            return async::ready();
        });
    });
    async::Promise<QList<ScratchAttachment>> promise;
    async::whenFinished(done, context, [promise, result](QFuture<void> finished) mutable {
        try {
            async::valueOf(finished);
            promise.resolve(*result);
        } catch (...) {
            promise.fail(std::current_exception());
        }
    });
    return promise.future();
}

// ---- quick-task snapshots -------------------------------------------------------------------

QString LumoraSyncCoordinator::promptSummary(const QString &prompt)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList pieces = prompt.split(lineBreaks, Qt::SkipEmptyParts);
    const QString joined = pieces.join(QLatin1Char(' ')).trimmed();
    // Counted in user-perceived characters.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, joined);
    qsizetype count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        if (count == 117)
            cut = graphemes.position();
        if (count > 120)
            return joined.left(cut) + QStringLiteral("...");
    }
    return joined;
}

LumoraQuickTaskSnapshot LumoraSyncCoordinator::makeSnapshot(const QuickTaskSession &session, const QDateTime &now) const
{
    LumoraQuickTaskSnapshot snapshot;
    snapshot.id = session.id;
    snapshot.commandID = m_remoteCommandIDsBySessionID.value(session.id, session.id);
    snapshot.hostID = m_hostID;
    snapshot.backend = backendIdentifier(session.backend);
    snapshot.promptSummary = promptSummary(session.prompt);
    snapshot.status = snapshotStatus(session.status);
    snapshot.startedAt = session.startedAt;
    snapshot.updatedAt = now;
    snapshot.finishedAt = session.finishedAt;
    snapshot.elapsedSeconds = secondsBetween(session.startedAt, session.finishedAt.value_or(now));
    snapshot.finalResponse = session.finalResponse;
    snapshot.transcript = quickTaskTranscriptProvider(session.id);
    snapshot.exitStatus = session.exitStatus;
    if (session.status == QuickTaskSession::Status::Failed)
        snapshot.errorSummary = session.finalResponse;
    return snapshot;
}

QFuture<void> LumoraSyncCoordinator::publishQuickTaskSnapshots(const QDateTime &now)
{
    QList<QuickTaskSession> sessions = quickTaskSessionsProvider();
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const QuickTaskSession &a, const QuickTaskSession &b) { return a.startedAt > b.startedAt; });
    if (sessions.size() > snapshotLimit)
        sessions.resize(snapshotLimit);
    QObject *context = pass();
    return forEach<QuickTaskSession>(sessions, context, [this, now, context](const QuickTaskSession &session) {
        return andThen(m_relay.saveQuickTaskSnapshot(makeSnapshot(session, now)), context,
                       [](const LumoraQuickTaskSnapshot &) { return async::ready(); });
    });
}

} // namespace lumora
