// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraPanelSession.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace lumora {

class ComposerPanelController;
struct SyncPass;

// Publishes a record for every open composer on each pass, and a final "closed" one for a
// composer gone since, so that the phone drops it at once. A record's revision grows by one
// when its text or the order of its attachments changed since the revision was made. Panel
// edits from the phone set the revision themselves (editedByPhone).
class PanelPublisher final {
public:
    // The part of a panel record whose change makes its revision grow.
    struct ContentSignature {
        QString text;
        QList<QUuid> attachmentIDs;
        ContentSignature() = default;
        explicit ContentSignature(const LumoraPanelSession &session);
        bool operator==(const ContentSignature &) const = default;
    };

    static constexpr int panelTimeToLiveSeconds = 20;
    static constexpr int panelLeaseSeconds = 12;

    QFuture<void> publish(const SyncPass &pass, const QList<ComposerPanelController *> &panels);

    static LumoraPanelSession makePanelSession(const SyncPass &pass, ComposerPanelController &panel, qint64 revision);
    // A final record of a panel: no lease, expiring 20 s from now.
    static LumoraPanelSession finalRecord(LumoraPanelSession record, LumoraPanelState state, const QDateTime &now);

    // The panel's revision as last published or set by a phone edit; 0 before any.
    qint64 revision(const QUuid &panelID) const { return m_revisions.value(panelID, 0); }
    // A phone edit made this revision of the panel, with this content.
    void editedByPhone(const QUuid &panelID, qint64 revision, const ContentSignature &signature);
    // The panel was submitted or cancelled from the phone: its final record is sent already.
    void forget(const QUuid &panelID);
    // Unpaired: nothing is remembered.
    void clear();

private:
    QHash<QUuid, qint64> m_revisions;
    QHash<QUuid, ContentSignature> m_signatures;
    QHash<QUuid, LumoraPanelSession> m_lastPublished;
};

} // namespace lumora
