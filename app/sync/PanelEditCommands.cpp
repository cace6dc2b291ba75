// SPDX-License-Identifier: MIT
#include "sync/PanelEditCommands.h"

#include "sync/HandledCommandLog.h"
#include "sync/PanelPublisher.h"
#include "sync/RemoteAttachmentImport.h"
#include "sync/SyncPass.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "composer/ComposerPanelController.h"
#include "composer/ComposerRemoteEditing.h"

#include "lumora/Async.h"
#include "lumora/LumoraSyncTextHash.h"

#include <algorithm>
#include <limits>

namespace lumora {

namespace {

// Resolution messages written to the command for the phone.
const QString panelCancelledMessage = QStringLiteral("Panel cancelled.");
const QString supersededMessage = QStringLiteral("Superseded by a newer edit.");
const QString panelGoneMessage = QStringLiteral("Panel is no longer open.");

// Raised by apply() for edits this computer refuses; handle() turns it, like any other failure,
// into a rejection carrying its text.
class PanelEditError final : public Error {
public:
    using Error::Error;
};

} // namespace

QString PanelEditCommands::sequenceKey(const LumoraPanelEditCommand &command)
{
    // One sequence per panel and sending device, for example the panel's uppercase brace-less
    // UUID, a colon and the device id; clientSequence values are only compared within a key.
    return command.panelID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char(':') + command.sourceDeviceID;
}

// Per key, keeps the command with the highest clientSequence, and on equal sequences the later
// requestedAt; with equal sequence and time, the first one seen stays. Example: sequences 3, 5 and
// 5, the second 5 requested later, leave that second 5 as the winner.
QMap<QString, QUuid> PanelEditCommands::latestCommandIDsBySequenceKey(const QList<LumoraPanelEditCommand> &commands)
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

QFuture<void> PanelEditCommands::handlePending(const SyncPass &pass, const QList<ComposerPanelController *> &openPanels)
{
    Panels panels;
    // Open panels are looked up by their sync identifier, which is the id the phone's commands
    // carry as panelID.
    for (ComposerPanelController *panel : openPanels)
        panels.insert(panel->syncIdentifier(), panel);
    return async::andThen(pass.relay.fetchPendingPanelEditCommands(pass.hostID, SyncPass::commandFetchLimit),
                          pass.context,
                          [this, pass, panels](QList<LumoraPanelEditCommand> commands) {
        // Already handled commands are dropped before the winners are chosen, so only unanswered
        // commands compete for each key.
        commands.removeIf(
            [&pass](const LumoraPanelEditCommand &command) { return pass.handledCommands.contains(command.id); });
        if (commands.isEmpty())
            return async::ready();
        const QMap<QString, QUuid> winners = latestCommandIDsBySequenceKey(commands);
        return async::forEach<LumoraPanelEditCommand>(
            commands, pass.context, [this, pass, panels, winners](const LumoraPanelEditCommand &command) {
                return handle(pass, command, panels, winners);
            });
    });
}

QFuture<void> PanelEditCommands::handle(const SyncPass &pass, const LumoraPanelEditCommand &command,
                                        const Panels &panels, const QMap<QString, QUuid> &winners)
{
    // A command that is not the newest of its key is answered as accepted and superseded, with the
    // publisher's current revision, and is not applied.
    if (winners.value(sequenceKey(command)) != command.id)
        return resolve(pass, command, m_panels.revision(command.panelID), LumoraPanelEditCommandState::Accepted,
                       supersededMessage);
    const QPointer<ComposerPanelController> panel = panels.value(command.panelID);
    // A panel closed on this computer is answered as rejected, keeping the revision the command
    // already reported.
    if (!panel)
        return resolve(pass, command, command.appliedRevision, LumoraPanelEditCommandState::Rejected, panelGoneMessage);
    // attempt() turns a throw inside apply() into a failed future; on success apply() has already
    // resolved the command itself, so only failures are answered here.
    return async::whenSettled(async::attempt([&] { return apply(pass, command, panel); }), pass.context,
                              [this, pass, command](QFuture<void> applied) {
        try {
            async::valueOf(applied);
            return async::ready();
        } catch (...) {
            return resolve(pass, command, command.appliedRevision, LumoraPanelEditCommandState::Rejected,
                           errorDescription(std::current_exception()));
        }
    });
}

// The id is remembered only after the relay has stored the resolution; if the save fails, the id
// stays unknown and the command can be handled in a later pass.
QFuture<void> PanelEditCommands::resolve(const SyncPass &pass, LumoraPanelEditCommand command,
                                         std::optional<qint64> appliedRevision, LumoraPanelEditCommandState state,
                                         const std::optional<QString> &message)
{
    command.state = state;
    command.updatedAt = pass.now;
    command.appliedRevision = appliedRevision;
    command.resolutionMessage = message;
    const QUuid id = command.id;
    return async::andThen(pass.relay.savePanelEditCommand(command), pass.context,
                          [pass, id](const LumoraPanelEditCommand &) { pass.handledCommands.remember(id); });
}

QFuture<void> PanelEditCommands::apply(const SyncPass &pass, const LumoraPanelEditCommand &command,
                                       QPointer<ComposerPanelController> panel)
{
    const QString key = sequenceKey(command);
    const qint64 revision = m_panels.revision(command.panelID);
    // The sequence last applied for this panel and device in this run, held only in memory.
    const std::optional<qint64> lastApplied = m_lastAppliedSequenceByPanelDevice.contains(key)
        ? std::optional(m_lastAppliedSequenceByPanelDevice.value(key))
        : std::nullopt;

    // A sequence at or below the one already applied is answered as superseded without touching
    // the panel.
    if (lastApplied && command.clientSequence <= *lastApplied)
        return resolve(pass, command, revision, LumoraPanelEditCommandState::Accepted, supersededMessage);

    // Cancelling first saves the final Cancelled record, then forgets the panel in the publisher
    // and records the sequence; only then is the local composer cancelled, and if it closed
    // meanwhile the command ends as rejected.
    if (command.cancelPanelAfterApply.value_or(false)) {
        if (!panel->allowsRemoteTerminalSubmit())
            throw PanelEditError(QStringLiteral("This panel cannot be cancelled from iPhone."));
        const QFuture<LumoraPanelSession> cancelled = m_panels.saveFinalRecord(
            pass, PanelPublisher::makePanelSession(pass, *panel, revision), LumoraPanelState::Cancelled);
        return async::andThen(cancelled, pass.context,
                              [this, pass, command, key, revision, panel](const LumoraPanelSession &) {
            m_panels.forget(command.panelID);
            m_lastAppliedSequenceByPanelDevice.insert(key, command.clientSequence);
            if (!panel)
                throw Error(panelGoneMessage);
            ComposerRemoteEditing(*panel).cancelForRemotePanelEdit();
            return resolve(pass, command, revision, LumoraPanelEditCommandState::Accepted, panelCancelledMessage);
        });
    }

    const LumoraPanelSession current = PanelPublisher::makePanelSession(pass, *panel, revision);
    // The base is checked only for the first command of a key in this run. A differing base
    // revision is still accepted when the text hash and the attachment ids match the panel as it
    // is now.
    if (!lastApplied && command.baseRevision != revision) {
        const PanelPublisher::ContentSignature signature(current);
        if (command.baseTextHash != LumoraSyncTextHash::sha256(current.text)
            || command.baseAttachmentIDs != signature.attachmentIDs)
            throw PanelEditError(QStringLiteral("Panel changed on this computer after the iPhone edit started."));
    }
    if (command.submitPanelAfterApply.value_or(false) && !panel->allowsRemoteTerminalSubmit())
        throw PanelEditError(QStringLiteral("This panel cannot be submitted back to Terminal from iPhone."));
    // A revision at the top of its range cannot grow: the phone would never see a newer one.
    if (std::max(command.baseRevision, revision) == std::numeric_limits<qint64>::max())
        throw PanelEditError(QStringLiteral("The panel's revision cannot grow any further."));
    return applyEdit(pass, command, panel, current);
}

QFuture<void> PanelEditCommands::applyEdit(const SyncPass &pass, const LumoraPanelEditCommand &command,
                                           QPointer<ComposerPanelController> panel, const LumoraPanelSession &current)
{
    const qint64 revision = current.revision;
    // Files are copied in before the edit; the panel can close during the import, hence the check
    // after it.
    return async::andThen(m_attachments.import(pass, command.attachments, command.panelID), pass.context,
                          [this, pass, command, revision, panel, current](const QList<ScratchAttachment> &copies) {
        if (!panel)
            throw Error(panelGoneMessage);
        ComposerRemoteEditing editing(*panel);
        editing.appendManagedRemoteAttachments(copies);
        // One above the higher of the two revisions: base 7 against a local 9 gives 10, so the
        // phone sees a revision newer than either.
        const qint64 newRevision = std::max(command.baseRevision, revision) + 1;

        editing.applyRemoteEdit(command.proposedText, command.proposedSelection);

        // The publisher is given the new revision and the content as applied, from the panel after
        // the edit.
        m_panels.editedByPhone(
            command.panelID, newRevision,
            PanelPublisher::ContentSignature(PanelPublisher::makePanelSession(pass, *panel, newRevision)));
        // Recorded once the edit is in the panel, so a repeated or older sequence of this key is
        // treated as superseded from now on.
        m_lastAppliedSequenceByPanelDevice.insert(sequenceKey(command), command.clientSequence);

        const auto accept = [this, pass, command, newRevision] {
            return resolve(pass, command, newRevision, LumoraPanelEditCommandState::Accepted, std::nullopt);
        };
        // Without a submit the command is accepted with the new revision at once.
        if (!command.submitPanelAfterApply.value_or(false))
            return accept();
        // The record the submit closes: the edit as applied, with the command's files.
        LumoraPanelSession edit;
        edit.id = command.panelID;
        edit.hostID = pass.hostID;
        edit.panelKind = current.panelKind;
        edit.title = current.title;
        edit.text = command.proposedText;
        edit.selection = command.proposedSelection;
        edit.revision = newRevision;
        edit.activeEditorDeviceID = pass.deviceID;
        edit.attachments = command.attachments;
        // The final record offers the phone no further submit.
        edit.allowsRemoteTerminalSubmit = false;
        edit.createdAt = current.createdAt;
        // The order is the submit, then the final Submitted record, then forgetting the panel, and
        // last the acceptance; a failure at any step leaves the later ones undone and the command
        // is rejected.
        return async::andThen(editing.submitForRemotePanelEdit(), pass.context, [this, pass, command, edit, accept] {
            return async::andThen(m_panels.saveFinalRecord(pass, edit, LumoraPanelState::Submitted), pass.context,
                                  [this, command, accept](const LumoraPanelSession &) {
                m_panels.forget(command.panelID);
                return accept();
            });
        });
    });
}

} // namespace lumora
