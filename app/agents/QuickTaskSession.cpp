// SPDX-License-Identifier: MIT
#include "agents/QuickTaskSession.h"

#include "lumora/JsonCoding.h"

#include <QJsonArray>

#include <limits>

namespace lumora {

// The stored words; quickTaskStatusFromRawValue matches against these same strings, so changing
// one means sessions saved with the old word no longer match.
QString rawValue(QuickTaskSession::Status status)
{
    switch (status) {
    case QuickTaskSession::Status::Running: return QStringLiteral("running");
    case QuickTaskSession::Status::Succeeded: return QStringLiteral("succeeded");
    case QuickTaskSession::Status::Failed: return QStringLiteral("failed");
    case QuickTaskSession::Status::Cancelled: return QStringLiteral("cancelled");
    }
    // Reached only for a value outside the four enumerators, which gives an empty string.
    return {};
}

// Tries each status in turn through rawValue; any text matching none of them, the empty string
// included, gives nullopt.
std::optional<QuickTaskSession::Status> quickTaskStatusFromRawValue(const QString &raw)
{
    for (const auto status : {QuickTaskSession::Status::Running, QuickTaskSession::Status::Succeeded,
                              QuickTaskSession::Status::Failed, QuickTaskSession::Status::Cancelled}) {
        if (rawValue(status) == raw)
            return status;
    }
    return std::nullopt;
}

QString displayName(QuickTaskSession::Status status)
{
    switch (status) {
    case QuickTaskSession::Status::Running: return QStringLiteral("Running");
    case QuickTaskSession::Status::Succeeded: return QStringLiteral("Succeeded");
    case QuickTaskSession::Status::Failed: return QStringLiteral("Failed");
    // Cancelled is shown as "Stopped" but stored as "cancelled".
    case QuickTaskSession::Status::Cancelled: return QStringLiteral("Stopped");
    }
    return {};
}

QJsonObject QuickTaskSession::toJson() const
{
    QJsonArray attachmentArray;
    for (const ScratchAttachment &attachment : attachments)
        attachmentArray.append(attachment.toJson());
    JsonWriter writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("backend"), rawValue(backend))
        .set(QStringLiteral("prompt"), prompt)
        .set(QStringLiteral("workingDirectory"), workingDirectory)
        .set(QStringLiteral("attachments"), attachmentArray)
        .set(QStringLiteral("startedAt"), startedAt)
        .set(QStringLiteral("finishedAt"), finishedAt)
        .set(QStringLiteral("status"), rawValue(status))
        .set(QStringLiteral("finalResponse"), finalResponse)
        .set(QStringLiteral("threadID"), threadID);
    // These three keys are written only when set, and fromJson reads each of them through has() or
    // an optional read.
    if (sourceContext)
        writer.set(QStringLiteral("sourceContext"), sourceContext->toJson());
    if (exitStatus)
        writer.set(QStringLiteral("exitStatus"), int(*exitStatus));
    if (processGroup)
        writer.set(QStringLiteral("processGroup"), processGroup->toJson());
    return writer.object();
}

QuickTaskSession QuickTaskSession::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    QuickTaskSession session;
    session.id = reader.uuid(QStringLiteral("id"));
    // A missing "backend" key gives a Codex session, matching the field's default.
    session.backend =
        reader.optionalEnumeration<QuickTaskCLIBackend>(QStringLiteral("backend"), quickTaskCLIBackendFromRawValue)
            .value_or(QuickTaskCLIBackend::Codex);
    session.prompt = reader.string(QStringLiteral("prompt"));
    session.workingDirectory = reader.string(QStringLiteral("workingDirectory"));
    // A missing "attachments" key leaves the list empty; attachments that are read go through
    // ScratchAttachment::normalized before being stored.
    if (reader.has(QStringLiteral("attachments")))
        session.attachments = ScratchAttachment::normalized(
            reader.records<ScratchAttachment>(QStringLiteral("attachments"), ScratchAttachment::fromJson));
    // The nested object gets its own path, so its decoding reports locations under
    // "sourceContext".
    if (reader.has(QStringLiteral("sourceContext")))
        session.sourceContext = QuickTaskSourceContext::fromJson(reader.childObject(QStringLiteral("sourceContext")),
                                                                 reader.path(QStringLiteral("sourceContext")));
    // startedAt and status are read with non-optional reads, whereas finishedAt, finalResponse,
    // threadID and exitStatus go through optional reads.
    session.startedAt = reader.date(QStringLiteral("startedAt"));
    session.finishedAt = reader.optionalDate(QStringLiteral("finishedAt"));
    session.status =
        reader.enumeration<QuickTaskSession::Status>(QStringLiteral("status"), quickTaskStatusFromRawValue);
    session.finalResponse = reader.optionalString(QStringLiteral("finalResponse"));
    session.threadID = reader.optionalString(QStringLiteral("threadID"));
    // The reader limits the value to the qint32 range before the cast, so the narrowing cannot
    // truncate.
    if (const auto exit = reader.optionalInteger(QStringLiteral("exitStatus"), std::numeric_limits<qint32>::min(),
                                                 std::numeric_limits<qint32>::max()))
        session.exitStatus = qint32(*exit);
    // Only a help to end a run a killed Lumora left: one that cannot be read costs nothing else.
    try {
        session.processGroup =
            reader.optionalRecord<RunProcessGroup>(QStringLiteral("processGroup"), RunProcessGroup::fromJson);
    } catch (const DecodingError &) {
        // Only a DecodingError is swallowed here: the field is cleared and the rest of the session
        // still loads, while other exceptions propagate.
        session.processGroup.reset();
    }
    return session;
}

} // namespace lumora
