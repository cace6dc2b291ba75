// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskSession.h"

#include "lumora/LumoraQuickTaskSnapshot.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace lumora {

struct SyncPass;

// The phone's list of this computer's quick tasks: the newest 20 sessions are saved on every
// pass, each with the id of the phone command that started it (its own id otherwise).
class QuickTaskSnapshots final {
public:
    using TranscriptProvider = std::function<std::optional<QString>(const QUuid &)>;

    static constexpr int snapshotLimit = 20;

    QFuture<void> publish(const SyncPass &pass, QList<QuickTaskSession> sessions, const TranscriptProvider &transcript);
    LumoraQuickTaskSnapshot makeSnapshot(const SyncPass &pass, const QuickTaskSession &session,
                                         const TranscriptProvider &transcript) const;

    // The session was started for this phone command.
    void noteStartedByCommand(const QUuid &sessionID, const QUuid &commandID);
    // Unpaired: nothing is remembered.
    void clear() { m_commandIDsBySessionID.clear(); }

    // Line breaks become spaces, ends trimmed, at most 120 characters (117 and "...").
    static QString promptSummary(const QString &prompt);

private:
    QHash<QUuid, QUuid> m_commandIDsBySessionID;
};

} // namespace lumora
