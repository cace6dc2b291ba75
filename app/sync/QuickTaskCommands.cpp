// SPDX-License-Identifier: MIT
#include "sync/QuickTaskCommands.h"

#include "sync/HandledCommandLog.h"
#include "sync/QuickTaskSnapshots.h"
#include "sync/RemoteAttachmentImport.h"
#include "sync/SyncPass.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "lumora/Async.h"

namespace lumora {

QFuture<void> QuickTaskCommands::handlePending(const SyncPass &pass, const Runner &runner)
{
    // With no runner the relay is not even asked, so pending commands stay there for a later pass.
    if (!runner)
        return async::ready();
    return async::andThen(pass.relay.fetchPendingQuickTaskCommands(pass.hostID, SyncPass::commandFetchLimit),
                          pass.context,
                          [this, pass, &runner](const QList<LumoraQuickTaskCommand> &commands) {
        return async::forEach<LumoraQuickTaskCommand>(commands, pass.context,
                                                      [this, pass, &runner](const LumoraQuickTaskCommand &command) {
            return handle(pass, command, runner);
        });
    });
}

QFuture<void> QuickTaskCommands::handle(const SyncPass &pass, const LumoraQuickTaskCommand &command,
                                        const Runner &runner)
{
    // A command is remembered before any work starts, so one whose start fails is rejected once
    // and not retried on a later fetch.
    if (pass.handledCommands.contains(command.id))
        return async::ready();
    pass.handledCommands.remember(command.id);
    // Runs a step and turns any exception it throws into a rejection carrying that error's
    // description; a failure of the rejection itself is not caught.
    const auto rejectOnFailure = [this, pass, command](auto step) {
        try {
            return step();
        } catch (...) {
            return reject(pass, command, errorDescription(std::current_exception()));
        }
    };
    return async::whenSettled(
        m_attachments.import(pass, command.attachments, std::nullopt), pass.context,
        [this, pass, command, &runner, rejectOnFailure](QFuture<QList<ScratchAttachment>> imported) {
        return rejectOnFailure([&] {
            const QList<ScratchAttachment> attachments = async::valueOf(imported);
            // The runner is checked again because it may have been emptied while the attachments
            // were imported.
            if (!runner)
                throw Error(QStringLiteral("Lumora is shutting down."));
            return async::whenSettled(runner(command, attachments), pass.context,
                                      [this, pass, command, rejectOnFailure](QFuture<QuickTaskSession> started) {
                return rejectOnFailure([&] {
                    const QuickTaskSession session = async::valueOf(started);
                    // This is noted before the acceptance is saved, so the task's snapshots carry
                    // the command's id even if that save fails.
                    m_snapshots.noteStartedByCommand(session.id, command.id);
                    LumoraQuickTaskCommand accepted = command;
                    accepted.state = LumoraQuickTaskCommandState::Accepted;
                    accepted.updatedAt = pass.now;
                    // A failed acceptance is told as a rejection; the task keeps running.
                    return async::whenSettled(pass.relay.saveQuickTaskCommand(accepted), pass.context,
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

QFuture<void> QuickTaskCommands::reject(const SyncPass &pass, const LumoraQuickTaskCommand &command,
                                        const QString &reason)
{
    LumoraQuickTaskCommand rejected = command;
    rejected.state = LumoraQuickTaskCommandState::Rejected;
    rejected.updatedAt = pass.now;
    return async::andThen(pass.relay.saveQuickTaskCommand(rejected), pass.context,
                          [pass, command, reason](const LumoraQuickTaskCommand &) {
        LumoraQuickTaskSnapshot snapshot;
        // The snapshot's id and commandID are both the command's id, so the failure shows in the
        // phone's list although no session exists.
        snapshot.id = command.id;
        snapshot.commandID = command.id;
        snapshot.hostID = pass.hostID;
        snapshot.backend = command.backend;
        snapshot.promptSummary = QuickTaskSnapshots::promptSummary(command.prompt);
        snapshot.status = LumoraQuickTaskStatus::Failed;
        snapshot.startedAt = command.requestedAt;
        snapshot.updatedAt = pass.now;
        snapshot.finishedAt = pass.now;
        // Counted from the request, not from a start; for example, a request made 2.5 s before the
        // pass gives 2.5.
        snapshot.elapsedSeconds = double(command.requestedAt.msecsTo(pass.now)) / 1000.0;
        snapshot.errorSummary = reason;
        return async::andThen(pass.relay.saveQuickTaskSnapshot(snapshot), pass.context,
                              [](const LumoraQuickTaskSnapshot &) {});
    });
}

} // namespace lumora
