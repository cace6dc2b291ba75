// SPDX-License-Identifier: MIT
#include "sync/ExternalEditorCommands.h"

#include "sync/HandledCommandLog.h"
#include "sync/SyncPass.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "lumora/Async.h"

namespace lumora {

// Fetches at most SyncPass::commandFetchLimit pending commands for this host and handles them one
// after another; when `runner` is empty, the result is an already finished future and the relay is
// not asked at all.
QFuture<void> ExternalEditorCommands::handlePending(const SyncPass &pass, const Runner &runner)
{
    if (!runner)
        return async::ready();
    return async::andThen(pass.relay.fetchPendingExternalEditorCommands(pass.hostID, SyncPass::commandFetchLimit),
                          pass.context,
                          [pass, &runner](const QList<LumoraExternalEditorCommand> &commands) {
        return async::forEach<LumoraExternalEditorCommand>(commands, pass.context,
                                                           [pass, &runner](const LumoraExternalEditorCommand &command) {
            // A command id already in the room's log was taken up in an earlier pass or before a
            // restart, so a stale pending copy is skipped without being answered again.
            if (pass.handledCommands.contains(command.id))
                return async::ready();
            // Remembered before anything is done, so it is never done twice.
            pass.handledCommands.remember(command.id);
            // Builds the rejection record from a copy of the command, stamped with the pass's time
            // and the failure's description as the message the phone sees.
            const auto rejectWith = [pass, command](const QString &reason) {
                LumoraExternalEditorCommand rejected = command;
                rejected.state = LumoraExternalEditorCommandState::Rejected;
                rejected.updatedAt = pass.now;
                rejected.resolutionMessage = reason;
                return async::andThen(pass.relay.saveExternalEditorCommand(rejected), pass.context,
                                      [](const LumoraExternalEditorCommand &) {});
            };
            try {
                // A runner that throws has opened nothing, so its exception becomes the rejection;
                // a runner that returns counts as accepted.
                runner(command);
            } catch (...) {
                return rejectWith(errorDescription(std::current_exception()));
            }
            LumoraExternalEditorCommand accepted = command;
            accepted.state = LumoraExternalEditorCommandState::Accepted;
            accepted.updatedAt = pass.now;
            accepted.resolutionMessage = QStringLiteral("Terminal external editor requested.");
            // whenSettled is used so that a failed save of the acceptance still reaches the
            // callback, which then tries to save a rejection instead.
            return async::whenSettled(pass.relay.saveExternalEditorCommand(accepted), pass.context,
                                      [rejectWith](QFuture<LumoraExternalEditorCommand> saved) {
                try {
                    async::valueOf(saved);
                    return async::ready();
                } catch (...) {
                    return rejectWith(errorDescription(std::current_exception()));
                }
            });
        });
    });
}

} // namespace lumora
