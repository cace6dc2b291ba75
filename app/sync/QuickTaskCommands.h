// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskSession.h"
#include "agents/ScratchAttachment.h"

#include "lumora/LumoraQuickTaskCommand.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>

namespace lumora {

class QuickTaskSnapshots;
class RemoteAttachmentImport;
struct SyncPass;

// Starts a quick task for each of the phone's quick-task commands, with the files it names.
// A command is written back as accepted once its task runs; a command that cannot run is
// rejected, and a failed task with the reason joins the phone's list.
class QuickTaskCommands final {
public:
    using Runner =
        std::function<QFuture<QuickTaskSession>(const LumoraQuickTaskCommand &, const QList<ScratchAttachment> &)>;

    QuickTaskCommands(RemoteAttachmentImport &attachments, QuickTaskSnapshots &snapshots)
        : m_attachments(attachments), m_snapshots(snapshots)
    {
    }

    // Nothing is fetched while `runner` is empty. It is read again when a task is to start, so
    // it must outlive the pass (the coordinator's installed runner).
    QFuture<void> handlePending(const SyncPass &pass, const Runner &runner);

private:
    QFuture<void> handle(const SyncPass &pass, const LumoraQuickTaskCommand &command, const Runner &runner);
    QFuture<void> reject(const SyncPass &pass, const LumoraQuickTaskCommand &command, const QString &reason);

    RemoteAttachmentImport &m_attachments;
    QuickTaskSnapshots &m_snapshots;
};

} // namespace lumora
