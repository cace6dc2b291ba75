// SPDX-License-Identifier: MIT
#include "lumora/LumoraQuickTaskSnapshot.h"

#include "lumora/JsonCoding.h"
#include "lumora/RawEnum.h"
#include "lumora/TextEquality.h"

#include <cmath>

namespace lumora {
namespace {

using Status = LumoraQuickTaskStatus;

// Stored names for each status; rawValue writes from this table and parseLumoraQuickTaskStatus
// reads from it. Renaming an entry changes what saved snapshots must contain to parse back.
constexpr std::array<RawName<Status>, 5> statusNames{{
    {Status::Queued, "queued"},
    {Status::Running, "running"},
    {Status::Succeeded, "succeeded"},
    {Status::Failed, "failed"},
    {Status::Cancelled, "cancelled"},
}};

// Display text kept apart from the stored names: Cancelled shows as "Stopped" while it is still
// stored as "cancelled".
constexpr std::array<RawName<Status>, 5> statusDisplayNames{{
    {Status::Queued, "Queued"},
    {Status::Running, "Running"},
    {Status::Succeeded, "Succeeded"},
    {Status::Failed, "Failed"},
    {Status::Cancelled, "Stopped"},
}};

} // namespace

QString rawValue(LumoraQuickTaskStatus status)
{
    return rawText(statusNames, status);
}

std::optional<LumoraQuickTaskStatus> parseLumoraQuickTaskStatus(const QString &raw)
{
    // Looks names up in the same table rawValue writes from, so both directions share one list.
    return parseRaw(statusNames, raw);
}

QString displayName(LumoraQuickTaskStatus status)
{
    return rawText(statusDisplayNames, status);
}

bool isActive(LumoraQuickTaskStatus status)
{
    // Queued and Running are the only active states; Succeeded, Failed and Cancelled are not.
    return status == Status::Queued || status == Status::Running;
}

bool isFinished(LumoraQuickTaskStatus status)
{
    // Defined as the complement of isActive, so a status added to the enum but not listed there
    // counts as finished.
    return !isActive(status);
}

// Compares every stored field. The four text fields go through sameText, while ids, backend,
// status, dates, elapsed time and exit status use ==.
bool LumoraQuickTaskSnapshot::operator==(const LumoraQuickTaskSnapshot &other) const
{
    return id == other.id && commandID == other.commandID && hostID == other.hostID && backend == other.backend
        && sameText(promptSummary, other.promptSummary) && status == other.status && startedAt == other.startedAt
        && updatedAt == other.updatedAt && finishedAt == other.finishedAt && elapsedSeconds == other.elapsedSeconds
        && sameText(finalResponse, other.finalResponse) && sameText(transcript, other.transcript)
        && exitStatus == other.exitStatus && sameText(errorSummary, other.errorSummary);
}

QJsonObject LumoraQuickTaskSnapshot::toJson() const
{
    // A JSON object cannot hold a non-finite number; refuse here rather than write null.
    if (!std::isfinite(elapsedSeconds))
        throw EncodingError(QStringLiteral("The elapsed time of the quick task is not a finite number."));
    // Backend and status are written by their raw names, not by enum value, and each key matches
    // the one fromJson reads.
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("commandID"), commandID)
        .set(QStringLiteral("hostID"), hostID)
        .set(QStringLiteral("backend"), rawValue(backend))
        .set(QStringLiteral("promptSummary"), promptSummary)
        .set(QStringLiteral("status"), rawValue(status))
        .set(QStringLiteral("startedAt"), startedAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .set(QStringLiteral("finishedAt"), finishedAt)
        .set(QStringLiteral("elapsedSeconds"), elapsedSeconds)
        .set(QStringLiteral("finalResponse"), finalResponse)
        .set(QStringLiteral("transcript"), transcript)
        .set(QStringLiteral("exitStatus"), exitStatus)
        .set(QStringLiteral("errorSummary"), errorSummary)
        .object();
}

LumoraQuickTaskSnapshot LumoraQuickTaskSnapshot::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraQuickTaskSnapshot snapshot;
    snapshot.id = reader.uuid(QStringLiteral("id"));
    snapshot.commandID = reader.uuid(QStringLiteral("commandID"));
    snapshot.hostID = reader.uuid(QStringLiteral("hostID"));
    // Backend and status are decoded by the reader's enumeration helper, each with its own parse
    // function, the inverse of the rawValue calls in toJson.
    snapshot.backend = reader.enumeration<LumoraQuickTaskBackendIdentifier>(QStringLiteral("backend"),
                                                                            parseLumoraQuickTaskBackendIdentifier);
    snapshot.promptSummary = reader.string(QStringLiteral("promptSummary"));
    snapshot.status = reader.enumeration<Status>(QStringLiteral("status"), parseLumoraQuickTaskStatus);
    snapshot.startedAt = reader.date(QStringLiteral("startedAt"));
    snapshot.updatedAt = reader.date(QStringLiteral("updatedAt"));
    // finishedAt, finalResponse, transcript and errorSummary use the reader's optional variants,
    // while the ids, dates, prompt summary, status and elapsed time use the plain ones.
    snapshot.finishedAt = reader.optionalDate(QStringLiteral("finishedAt"));
    snapshot.elapsedSeconds = reader.number(QStringLiteral("elapsedSeconds"));
    snapshot.finalResponse = reader.optionalString(QStringLiteral("finalResponse"));
    snapshot.transcript = reader.optionalString(QStringLiteral("transcript"));
    // The bounds are exactly the qint32 range, so the cast below keeps the value unchanged. When
    // the reader yields nothing, exitStatus keeps its default.
    if (const auto exit = reader.optionalInteger(QStringLiteral("exitStatus"), std::numeric_limits<qint32>::min(),
                                                 std::numeric_limits<qint32>::max()))
        snapshot.exitStatus = qint32(*exit);
    snapshot.errorSummary = reader.optionalString(QStringLiteral("errorSummary"));
    return snapshot;
}

} // namespace lumora
