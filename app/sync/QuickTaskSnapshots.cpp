// SPDX-License-Identifier: MIT
#include "sync/QuickTaskSnapshots.h"

#include "sync/SyncPass.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "lumora/Async.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace lumora {

namespace {

// Every status other than Running, Succeeded and Failed, including any value outside the switch,
// becomes Cancelled.
LumoraQuickTaskStatus snapshotStatus(QuickTaskSession::Status status)
{
    switch (status) {
    case QuickTaskSession::Status::Running: return LumoraQuickTaskStatus::Running;
    case QuickTaskSession::Status::Succeeded: return LumoraQuickTaskStatus::Succeeded;
    case QuickTaskSession::Status::Failed: return LumoraQuickTaskStatus::Failed;
    case QuickTaskSession::Status::Cancelled: break;
    }
    return LumoraQuickTaskStatus::Cancelled;
}

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    // Milliseconds become fractional seconds, for example 1500 ms becomes 1.5; the result is
    // negative when `to` comes before `from`.
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

QString QuickTaskSnapshots::promptSummary(const QString &prompt)
{
    // CRLF is matched as a single break before the single-character breaks, so it yields one space
    // rather than two.
    static const QRegularExpression lineBreaks(
        QStringLiteral("\\r\\n|[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    // SkipEmptyParts drops blank lines, so a run of breaks gives a single space.
    QStringList pieces = prompt.split(lineBreaks, Qt::SkipEmptyParts);
    const QString joined = pieces.join(QLatin1Char(' ')).trimmed();
    // Counted in user-perceived characters.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, joined);
    qsizetype count = 0;
    qsizetype cut = -1;
    // For example, 121 graphemes stop at the 121st boundary and return the first 117 plus "...",
    // which is 120 in all; a summary of exactly 120 graphemes is returned whole.
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        if (count == 117)
            cut = graphemes.position();
        if (count > 120)
            return joined.left(cut) + QStringLiteral("...");
    }
    return joined;
}

void QuickTaskSnapshots::noteStartedByCommand(const QUuid &sessionID, const QUuid &commandID)
{
    m_commandIDsBySessionID.insert(sessionID, commandID);
}

LumoraQuickTaskSnapshot QuickTaskSnapshots::makeSnapshot(const SyncPass &pass, const QuickTaskSession &session,
                                                         const TranscriptProvider &transcript) const
{
    LumoraQuickTaskSnapshot snapshot;
    snapshot.id = session.id;
    // A session that no command started uses its own id.
    snapshot.commandID = m_commandIDsBySessionID.value(session.id, session.id);
    snapshot.hostID = pass.hostID;
    snapshot.backend = syncIdentifier(session.backend);
    snapshot.promptSummary = promptSummary(session.prompt);
    snapshot.status = snapshotStatus(session.status);
    snapshot.startedAt = session.startedAt;
    snapshot.updatedAt = pass.now;
    snapshot.finishedAt = session.finishedAt;
    // A session still running is timed up to the pass's `now`.
    snapshot.elapsedSeconds = secondsBetween(session.startedAt, session.finishedAt.value_or(pass.now));
    snapshot.finalResponse = session.finalResponse;
    snapshot.transcript = transcript(session.id);
    snapshot.exitStatus = session.exitStatus;
    if (session.status == QuickTaskSession::Status::Failed)
        snapshot.errorSummary = session.finalResponse;
    return snapshot;
}

QFuture<void> QuickTaskSnapshots::publish(const SyncPass &pass, QList<QuickTaskSession> sessions,
                                          const TranscriptProvider &transcript)
{
    // Newest first by start time, with stable_sort keeping the given order for equal times;
    // anything beyond the first 20 is no longer saved.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const QuickTaskSession &a, const QuickTaskSession &b) { return a.startedAt > b.startedAt; });
    if (sessions.size() > snapshotLimit)
        sessions.resize(snapshotLimit);
    return async::forEach<QuickTaskSession>(sessions, pass.context,
                                            [this, pass, transcript](const QuickTaskSession &session) {
        return async::andThen(pass.relay.saveQuickTaskSnapshot(makeSnapshot(pass, session, transcript)), pass.context,
                              [](const LumoraQuickTaskSnapshot &) {});
    });
}

} // namespace lumora
