// SPDX-License-Identifier: MIT
#include "lumora/LumoraExternalEditorCommand.h"

#include "lumora/JsonCoding.h"
#include "lumora/RawEnum.h"
#include "lumora/TextEquality.h"

namespace lumora {
namespace {

using State = LumoraExternalEditorCommandState;

// One table maps each state to its JSON text in both directions, through rawText and parseRaw. The
// declared size is the row count, so a new state needs a new row and a larger size; an extra row
// without the larger size will not compile.
constexpr std::array<RawName<State>, 3> stateNames{{
    {State::Pending, "pending"},
    {State::Accepted, "accepted"},
    {State::Rejected, "rejected"},
}};

} // namespace

QString rawValue(LumoraExternalEditorCommandState state)
{
    return rawText(stateNames, state);
}

std::optional<LumoraExternalEditorCommandState> parseLumoraExternalEditorCommandState(const QString &raw)
{
    return parseRaw(stateNames, raw);
}

// All seven fields take part. Text fields go through sameText rather than QString ==, while ids,
// state and dates compare directly.
bool LumoraExternalEditorCommand::operator==(const LumoraExternalEditorCommand &other) const
{
    return id == other.id && hostID == other.hostID && sameText(sourceDeviceID, other.sourceDeviceID)
        && state == other.state && requestedAt == other.requestedAt && updatedAt == other.updatedAt
        && sameText(resolutionMessage, other.resolutionMessage);
}

// Writes all seven fields under the same keys fromJson reads. The state goes out as its table
// text, for example Accepted as "accepted".
QJsonObject LumoraExternalEditorCommand::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("hostID"), hostID)
        .set(QStringLiteral("sourceDeviceID"), sourceDeviceID)
        .set(QStringLiteral("state"), rawValue(state))
        .set(QStringLiteral("requestedAt"), requestedAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .set(QStringLiteral("resolutionMessage"), resolutionMessage)
        .object();
}

// The path is handed to the reader along with the object. Every field except resolutionMessage is
// read through a non-optional accessor. The state text is turned back into an enumerator with the
// same table rawValue uses.
LumoraExternalEditorCommand LumoraExternalEditorCommand::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraExternalEditorCommand command;
    command.id = reader.uuid(QStringLiteral("id"));
    command.hostID = reader.uuid(QStringLiteral("hostID"));
    command.sourceDeviceID = reader.string(QStringLiteral("sourceDeviceID"));
    command.state = reader.enumeration<State>(QStringLiteral("state"), parseLumoraExternalEditorCommandState);
    command.requestedAt = reader.date(QStringLiteral("requestedAt"));
    command.updatedAt = reader.date(QStringLiteral("updatedAt"));
    command.resolutionMessage = reader.optionalString(QStringLiteral("resolutionMessage"));
    return command;
}

} // namespace lumora
