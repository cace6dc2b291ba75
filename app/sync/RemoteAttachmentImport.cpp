// SPDX-License-Identifier: MIT
#include "sync/RemoteAttachmentImport.h"

#include "sync/SyncPass.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "agents/ScratchAttachmentImportStore.h"

#include "lumora/Async.h"

#include <QFileInfo>

#include <memory>

namespace lumora {

QFuture<QList<ScratchAttachment>> RemoteAttachmentImport::import(const SyncPass &pass,
                                                                 const QList<LumoraRemoteAttachment> &attachments,
                                                                 const std::optional<QUuid> &panelID)
{
    // The list is shared so that every per-attachment step and the final continuation append to
    // and read the same list after this call has returned.
    auto result = std::make_shared<QList<ScratchAttachment>>();
    // Panel bookkeeping happens only when a panel asked. With no panelID, nothing is noted.
    const auto noteFor = [this, panelID](const QUuid &id) {
        if (panelID)
            m_importedIDsByPanelID[*panelID].insert(id);
    };
    // Attachments are handled one after another in the given order. A step that throws or fails
    // ends the run, and later attachments are not tried.
    QFuture<void> done = async::forEach<LumoraRemoteAttachment>(
        attachments, pass.context, [this, pass, result, noteFor](const LumoraRemoteAttachment &remote) {
            // A copy whose file is gone (its composer discarded it, the user removed it, its task
            // was cleared) is received again rather than handed on as a missing file.
            if (const auto known = m_importedByID.constFind(remote.id);
                known != m_importedByID.cend() && QFileInfo::exists(known->path)) {
                // A cached copy whose file still exists is reused without a download. It is noted
                // for the panel again.
                result->append(*known);
                noteFor(remote.id);
                return async::ready();
            }
            // An attachment with no record name cannot be fetched. The throw fails the whole
            // import, but copies made before it stay cached.
            if (!remote.assetRecordName)
                throw Error(remote.displayName + QStringLiteral(" has no relay attachment record."));
            return async::andThen(pass.relay.fetchAttachmentAsset(*remote.assetRecordName), pass.context,
                                  [this, result, noteFor, remote](const QString &downloaded) {
            ScratchAttachment copy;
            // The downloaded file is discarded on both paths. On failure the exception is rethrown
            // after cleanup, so the import still fails.
            try {
                copy = ScratchAttachmentImportStore::importRemoteFile(remote.id, downloaded, remote.filename);
            } catch (...) {
                LumoraRelaySyncService::discardDownloadedAttachment(downloaded);
                throw;
            }
            LumoraRelaySyncService::discardDownloadedAttachment(downloaded);
            result->append(copy);
            // The copy is cached only after a successful import, so a failed attachment is
            // downloaded again on the next request.
            m_importedByID.insert(remote.id, copy);
            noteFor(remote.id);
            });
        });
    // The collected list is the result only once every step has finished. A failure passes through
    // instead.
    return async::andThen(done, pass.context, [result] { return *result; });
}

void RemoteAttachmentImport::clear()
{
    // Only the in-memory record is dropped. Copies already on disk are left in place.
    m_importedIDsByPanelID.clear();
    m_importedByID.clear();
}

} // namespace lumora
