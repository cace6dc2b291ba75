// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraPanelSession.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace lumora {

class ComposerPanelController;
class LumoraRelaySyncError;
struct SyncPass;

// Publishes a record for every open composer on each pass, and a final "closed" one for a
// composer gone since, so that the phone drops it at once. A record's revision grows by one
// when its text or the order of its attachments changed since the revision was made. Panel
// edits from the phone set the revision themselves (editedByPhone).
//
// A record the relay refuses as too large does not end the pass, unlike every other failure:
// that composer is told once (refusedAsTooLarge) and left out of later passes until its text
// changes, so that one huge text does not hold back the other composers and the quick tasks
// for as long as it stays open. A refusal is a 413, or the relay ending the record's upload
// by closing the connection (which many servers do on a body too large, before reading it).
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
    // Told the relay's reason (or, when it only closed the connection, the record's size) when
    // it first refuses a composer as too large; not again while that composer stays refused.
    std::function<void(const QString &reason)> refusedAsTooLarge;

    QFuture<void> publish(const SyncPass &pass, const QList<ComposerPanelController *> &panels);

    static LumoraPanelSession makePanelSession(const SyncPass &pass, ComposerPanelController &panel, qint64 revision);
    // A final record of a panel: no lease, expiring 20 s from now.
    static LumoraPanelSession finalRecord(LumoraPanelSession record, LumoraPanelState state, const QDateTime &now);
    // Saves the final record of a panel submitted or cancelled from the phone. Should the relay
    // refuse it as too large (either way publish() takes as a refusal), it is saved once more
    // with the text the phone last saw of that panel (none if it saw none): the phone needs the
    // panel's end more than its text, and a refusal would otherwise come back on every pass
    // and the command never be resolved.
    QFuture<LumoraPanelSession> saveFinalRecord(const SyncPass &pass, LumoraPanelSession record,
                                                LumoraPanelState state) const;

    // The panel's revision as last published or set by a phone edit; 0 before any.
    qint64 revision(const QUuid &panelID) const { return m_revisions.value(panelID, 0); }
    // A phone edit made this revision of the panel, with this content.
    void editedByPhone(const QUuid &panelID, qint64 revision, const ContentSignature &signature);
    // The panel was submitted or cancelled from the phone: its final record is sent already.
    void forget(const QUuid &panelID);
    // Unpaired: nothing is remembered.
    void clear();

private:
    // A composer the relay refused as too large: its text then, and the relay's reason (empty
    // when it only closed the connection).
    struct Refusal {
        QString text;
        QString reason;
    };

    void noteTooLarge(const QUuid &panelID, const QString &text, const LumoraRelaySyncError &error);

    QHash<QUuid, qint64> m_revisions;
    QHash<QUuid, ContentSignature> m_signatures;
    QHash<QUuid, LumoraPanelSession> m_lastPublished;
    QHash<QUuid, Refusal> m_refusedAsTooLarge;
};

} // namespace lumora
