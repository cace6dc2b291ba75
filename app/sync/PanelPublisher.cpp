// SPDX-License-Identifier: MIT
#include "sync/PanelPublisher.h"

#include "sync/SyncPass.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "composer/ComposerPanelController.h"
#include "composer/ComposerRemoteEditing.h"

#include "lumora/Async.h"

#include <QPointer>
#include <QSet>

#include <limits>

namespace lumora {

// Only the text and the attachment ids, in their order, go into the signature, so reordering the
// attachments counts as a change just as editing the text does; the selection, the title and the
// times do not.
PanelPublisher::ContentSignature::ContentSignature(const LumoraPanelSession &session) : text(session.text)
{
    for (const LumoraRemoteAttachment &attachment : session.attachments)
        attachmentIDs.append(attachment.id);
}

LumoraPanelSession PanelPublisher::makePanelSession(const SyncPass &pass, ComposerPanelController &panel,
                                                    qint64 revision)
{
    // The record's state is always Editing, and the lease names this computer's device as the
    // active editor for 12 s, shorter than the 20 s the record lives; the kind is Editor when the
    // panel has a request and QuickTask otherwise.
    const ComposerRemoteEditing editing(panel);
    LumoraPanelSession session;
    session.id = panel.syncIdentifier();
    session.hostID = pass.hostID;
    session.panelKind = panel.request() ? LumoraPanelKind::Editor : LumoraPanelKind::QuickTask;
    session.title = editing.syncTitle();
    session.text = editing.text();
    session.selection = editing.selection();
    session.state = LumoraPanelState::Editing;
    session.revision = revision;
    session.activeEditorDeviceID = pass.deviceID;
    session.leaseExpiresAt = pass.now.addSecs(panelLeaseSeconds);
    for (const ScratchAttachment &attachment : panel.scratchAttachments())
        session.attachments.append(ComposerRemoteEditing::remoteAttachment(attachment, pass.now));
    session.allowsRemoteTerminalSubmit = panel.allowsRemoteTerminalSubmit();
    session.createdAt = panel.request() ? panel.request()->createdAt : pass.now;
    session.updatedAt = pass.now;
    session.expiresAt = pass.now.addSecs(panelTimeToLiveSeconds);
    return session;
}

// The lease is dropped so that no device holds the panel any more, and the 20 s life starts again
// from `now`.
LumoraPanelSession PanelPublisher::finalRecord(LumoraPanelSession record, LumoraPanelState state, const QDateTime &now)
{
    record.state = state;
    record.leaseExpiresAt.reset();
    record.updatedAt = now;
    record.expiresAt = now.addSecs(panelTimeToLiveSeconds);
    return record;
}

QFuture<LumoraPanelSession> PanelPublisher::saveFinalRecord(const SyncPass &pass, LumoraPanelSession record,
                                                            LumoraPanelState state) const
{
    record = finalRecord(std::move(record), state, pass.now);
    // This fallback copy keeps the final state and times but carries the text and selection of the
    // record that publish() last saved for this panel, or an empty text and no selection when none
    // was saved.
    LumoraPanelSession shorter = record;
    const auto seen = m_lastPublished.constFind(record.id);
    shorter.text = seen != m_lastPublished.cend() ? seen->text : QString();
    shorter.selection = seen != m_lastPublished.cend() ? seen->selection : std::nullopt;
    // The fallback save is made only when the full record is refused (refusesRecord); any other
    // failure is rethrown and fails the returned future, and a failure of the second save is not
    // caught here.
    return async::whenSettled(pass.relay.savePanelSession(record), pass.context,
                              [pass, shorter](const QFuture<LumoraPanelSession> &done) {
        try {
            return async::ready(async::valueOf(done));
        } catch (const LumoraRelaySyncError &error) {
            if (!error.refusesRecord())
                throw;
        }
        return pass.relay.savePanelSession(shorter);
    });
}

void PanelPublisher::editedByPhone(const QUuid &panelID, qint64 revision, const ContentSignature &signature)
{
    // Storing both the revision and the signature means the next publish() finds the content
    // unchanged and resends the phone's revision instead of adding one to it.
    m_revisions.insert(panelID, revision);
    m_signatures.insert(panelID, signature);
}

// The last published record goes too, so that publish() does not send a second Closed record after
// the final one already saved.
void PanelPublisher::forget(const QUuid &panelID)
{
    m_lastPublished.remove(panelID);
    m_revisions.remove(panelID);
    m_signatures.remove(panelID);
    m_refusedAsTooLarge.remove(panelID);
}

void PanelPublisher::clear()
{
    m_revisions.clear();
    m_signatures.clear();
    m_lastPublished.clear();
    m_refusedAsTooLarge.clear();
}

void PanelPublisher::noteTooLarge(const QUuid &panelID, const QString &text, const LumoraRelaySyncError &error)
{
    // A composer still too large after its text changed is not told again for the same reason.
    // A relay that closed the connection gave no words of its own, and the size in ours
    // changes with every edit: that it closed is the reason.
    const QString reason = error.kind() == LumoraRelaySyncError::Kind::RecordRefused ? QString() : error.message();
    const auto earlier = m_refusedAsTooLarge.constFind(panelID);
    const bool told = earlier != m_refusedAsTooLarge.cend() && earlier->reason == reason;
    m_refusedAsTooLarge.insert(panelID, Refusal{text, reason});
    if (!told && refusedAsTooLarge)
        refusedAsTooLarge(error.message());
}

QFuture<void> PanelPublisher::publish(const SyncPass &pass, const QList<ComposerPanelController *> &panels)
{
    // The ids are gathered before any save, so a panel that closes while a save is awaited still
    // counts as open on this pass and is closed on the next one.
    QList<QPointer<ComposerPanelController>> open;
    QSet<QUuid> openIDs;
    for (ComposerPanelController *panel : panels) {
        open.append(panel);
        openIDs.insert(panel->syncIdentifier());
    }
    const auto publishOne = [this, pass](const QPointer<ComposerPanelController> &panel) {
        if (!panel) // closed while an earlier save was awaited: it is closed on the next pass
            return async::ready();
        const QUuid id = panel->syncIdentifier();
        // For example, if the last revision was 4, an unchanged signature resends 4 and a changed
        // one sends 5; a panel never seen before has no signature and goes from 0 to 1.
        qint64 revision = m_revisions.value(id, 0);
        LumoraPanelSession record = makePanelSession(pass, *panel, revision);
        const auto refused = m_refusedAsTooLarge.constFind(id);
        // The skip holds only while the text matches the refused text exactly; any edit lets the
        // record be tried again.
        if (refused != m_refusedAsTooLarge.cend() && refused->text == record.text)
            return async::ready(); // the relay would refuse it again
        const ContentSignature signature(record);
        if (!m_signatures.contains(id) || !(m_signatures.value(id) == signature))
            revision = revision < std::numeric_limits<qint64>::max() ? revision + 1 : revision;
        record.revision = revision;
        return async::whenSettled(pass.relay.savePanelSession(record), pass.context,
                                  [this, id, revision, signature](const QFuture<LumoraPanelSession> &done) {
            try {
                // The record the relay returns is what closeOne and saveFinalRecord later build
                // on.
                m_lastPublished.insert(id, async::valueOf(done));
            } catch (const LumoraRelaySyncError &error) {
                // Any other failure is rethrown, which fails the forEach and, with it, the whole
                // publish.
                if (!error.refusesRecord())
                    throw;
                noteTooLarge(id, signature.text, error);
                return;
            }
            // The revision and signature are committed only after a successful save, so a failed
            // save is retried later with the same number.
            m_revisions.insert(id, revision);
            m_signatures.insert(id, signature);
            m_refusedAsTooLarge.remove(id);
        });
    };
    const auto closeOne = [this, pass](const LumoraPanelSession &last) {
        // The Closed record is built from the last published one; only once it is saved is the
        // panel dropped from m_lastPublished, so a failed close is tried again on a later pass.
        return async::andThen(pass.relay.savePanelSession(finalRecord(last, LumoraPanelState::Closed, pass.now)),
                              pass.context,
                              [this, id = last.id](const LumoraPanelSession &) { m_lastPublished.remove(id); });
    };
    return async::andThen(async::forEach<QPointer<ComposerPanelController>>(open, pass.context, publishOne),
                          pass.context,
                          [this, pass, openIDs, closeOne] {
        QList<LumoraPanelSession> vanished;
        for (auto it = m_lastPublished.cbegin(); it != m_lastPublished.cend(); ++it)
            if (!openIDs.contains(it.key()))
                vanished.append(it.value());
        return async::andThen(async::forEach<LumoraPanelSession>(vanished, pass.context, closeOne), pass.context,
                              [this, openIDs] {
            // The bookkeeping of panels that are no longer open is pruned here, after the close
            // saves.
            m_revisions.removeIf([&](const auto &entry) { return !openIDs.contains(entry.key()); });
            m_signatures.removeIf([&](const auto &entry) { return !openIDs.contains(entry.key()); });
            m_refusedAsTooLarge.removeIf([&](const auto &entry) { return !openIDs.contains(entry.key()); });
        });
    });
}

} // namespace lumora
