// SPDX-License-Identifier: MIT
#include "lumora/LumoraQuickTaskCommand.h"

#include "lumora/JsonCoding.h"
#include "lumora/RawEnum.h"
#include "lumora/TextEquality.h"

namespace lumora {
namespace {

using State = LumoraQuickTaskCommandState;

// There are four states, one more than the panel edit and editor command tables, with Cancelled
// between Accepted and Rejected. The array size 4 must match the row count.
constexpr std::array<RawName<State>, 4> stateNames{{
    {State::Pending, "pending"},
    {State::Accepted, "accepted"},
    {State::Cancelled, "cancelled"},
    {State::Rejected, "rejected"},
}};

} // namespace

QString rawValue(LumoraQuickTaskCommandState state)
{
    return rawText(stateNames, state);
}

std::optional<LumoraQuickTaskCommandState> parseLumoraQuickTaskCommandState(const QString &raw)
{
    return parseRaw(stateNames, raw);
}

// All ten fields take part. sourceDeviceID and prompt use sameText, while preset and attachments
// use their own == operators.
bool LumoraQuickTaskCommand::operator==(const LumoraQuickTaskCommand &other) const
{
    return id == other.id && hostID == other.hostID && sameText(sourceDeviceID, other.sourceDeviceID)
        && sameText(prompt, other.prompt) && backend == other.backend && preset == other.preset
        && attachments == other.attachments && state == other.state && requestedAt == other.requestedAt
        && updatedAt == other.updatedAt;
}

// Writes all ten keys. Unlike LumoraHost, the preset here is always written as a nested object,
// and backend is stored as its raw text, for example Claude as "claude".
QJsonObject LumoraQuickTaskCommand::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("hostID"), hostID)
        .set(QStringLiteral("sourceDeviceID"), sourceDeviceID)
        .set(QStringLiteral("prompt"), prompt)
        .set(QStringLiteral("backend"), rawValue(backend))
        .set(QStringLiteral("preset"), preset.toJson())
        .set(QStringLiteral("attachments"), lumora::toJson(attachments))
        .set(QStringLiteral("state"), rawValue(state))
        .set(QStringLiteral("requestedAt"), requestedAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .object();
}

// Every field uses a non-optional accessor. Backend and state are parsed back through their
// tables, the preset through record with LumoraQuickTaskPresetSnapshot::fromJson, and each
// attachment through LumoraRemoteAttachment::fromJson.
LumoraQuickTaskCommand LumoraQuickTaskCommand::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraQuickTaskCommand command;
    command.id = reader.uuid(QStringLiteral("id"));
    command.hostID = reader.uuid(QStringLiteral("hostID"));
    command.sourceDeviceID = reader.string(QStringLiteral("sourceDeviceID"));
    command.prompt = reader.string(QStringLiteral("prompt"));
    command.backend = reader.enumeration<LumoraQuickTaskBackendIdentifier>(QStringLiteral("backend"),
                                                                           parseLumoraQuickTaskBackendIdentifier);
    command.preset = reader.record(QStringLiteral("preset"), LumoraQuickTaskPresetSnapshot::fromJson);
    command.attachments = reader.records(QStringLiteral("attachments"), LumoraRemoteAttachment::fromJson);
    command.state = reader.enumeration<State>(QStringLiteral("state"), parseLumoraQuickTaskCommandState);
    command.requestedAt = reader.date(QStringLiteral("requestedAt"));
    command.updatedAt = reader.date(QStringLiteral("updatedAt"));
    return command;
}

} // namespace lumora
