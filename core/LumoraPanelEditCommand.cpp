// SPDX-License-Identifier: MIT
#include "lumora/LumoraPanelEditCommand.h"

#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/RawEnum.h"
#include "lumora/TextEquality.h"

namespace lumora {
namespace {

using State = LumoraPanelEditCommandState;

// These are the same three state texts as the external editor command, but in a separate table for
// a separate enum, so changing one table leaves the other as it is.
constexpr std::array<RawName<State>, 3> stateNames{{
    {State::Pending, "pending"},
    {State::Accepted, "accepted"},
    {State::Rejected, "rejected"},
}};

// Turns each id into uuidText in list order; an empty list gives an empty array. fromJson reads it
// back through reader.uuids.
QJsonArray uuidArray(const QList<QUuid> &ids)
{
    QJsonArray array;
    for (const QUuid &id : ids)
        array.append(uuidText(id));
    return array;
}

} // namespace

QString rawValue(LumoraPanelEditCommandState state)
{
    return rawText(stateNames, state);
}

std::optional<LumoraPanelEditCommandState> parseLumoraPanelEditCommandState(const QString &raw)
{
    return parseRaw(stateNames, raw);
}

// All eighteen fields take part, and the texts go through sameText. baseAttachmentIDs uses QList
// ==, so the same ids in another order count as different.
bool LumoraPanelEditCommand::operator==(const LumoraPanelEditCommand &other) const
{
    return id == other.id && hostID == other.hostID && panelID == other.panelID
        && sameText(sourceDeviceID, other.sourceDeviceID) && baseRevision == other.baseRevision
        && sameText(baseTextHash, other.baseTextHash) && baseAttachmentIDs == other.baseAttachmentIDs
        && sameText(proposedText, other.proposedText) && proposedSelection == other.proposedSelection
        && attachments == other.attachments && submitPanelAfterApply == other.submitPanelAfterApply
        && cancelPanelAfterApply == other.cancelPanelAfterApply && clientSequence == other.clientSequence
        && state == other.state && requestedAt == other.requestedAt && updatedAt == other.updatedAt
        && appliedRevision == other.appliedRevision && sameText(resolutionMessage, other.resolutionMessage);
}

// Seventeen keys are always written. proposedSelection is the only key left out, and only when it
// is unset.
QJsonObject LumoraPanelEditCommand::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("hostID"), hostID)
        .set(QStringLiteral("panelID"), panelID)
        .set(QStringLiteral("sourceDeviceID"), sourceDeviceID)
        .set(QStringLiteral("baseRevision"), baseRevision)
        .set(QStringLiteral("baseTextHash"), baseTextHash)
        .set(QStringLiteral("baseAttachmentIDs"), uuidArray(baseAttachmentIDs))
        .set(QStringLiteral("proposedText"), proposedText);
    // An unset selection writes no key. fromJson reads this key through optionalRecord with
    // LumoraTextSelection::fromJson.
    if (proposedSelection)
        writer.set(QStringLiteral("proposedSelection"), proposedSelection->toJson());
    // Attachments go through the free lumora::toJson, qualified because an unqualified toJson
    // inside this member would find the member function itself.
    return writer.set(QStringLiteral("attachments"), lumora::toJson(attachments))
        .set(QStringLiteral("submitPanelAfterApply"), submitPanelAfterApply)
        .set(QStringLiteral("cancelPanelAfterApply"), cancelPanelAfterApply)
        .set(QStringLiteral("clientSequence"), clientSequence)
        .set(QStringLiteral("state"), rawValue(state))
        .set(QStringLiteral("requestedAt"), requestedAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .set(QStringLiteral("appliedRevision"), appliedRevision)
        .set(QStringLiteral("resolutionMessage"), resolutionMessage)
        .object();
}

// Reads the same eighteen keys. proposedSelection, submitPanelAfterApply, cancelPanelAfterApply,
// appliedRevision and resolutionMessage use optional accessors, and the rest use non-optional
// ones.
LumoraPanelEditCommand LumoraPanelEditCommand::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraPanelEditCommand command;
    command.id = reader.uuid(QStringLiteral("id"));
    command.hostID = reader.uuid(QStringLiteral("hostID"));
    command.panelID = reader.uuid(QStringLiteral("panelID"));
    command.sourceDeviceID = reader.string(QStringLiteral("sourceDeviceID"));
    command.baseRevision = reader.integer(QStringLiteral("baseRevision"));
    command.baseTextHash = reader.string(QStringLiteral("baseTextHash"));
    // baseAttachmentIDs comes back through reader.uuids, the reverse of uuidArray above.
    command.baseAttachmentIDs = reader.uuids(QStringLiteral("baseAttachmentIDs"));
    command.proposedText = reader.string(QStringLiteral("proposedText"));
    command.proposedSelection =
        reader.optionalRecord(QStringLiteral("proposedSelection"), LumoraTextSelection::fromJson);
    command.attachments = reader.records(QStringLiteral("attachments"), LumoraRemoteAttachment::fromJson);
    command.submitPanelAfterApply = reader.optionalBoolean(QStringLiteral("submitPanelAfterApply"));
    command.cancelPanelAfterApply = reader.optionalBoolean(QStringLiteral("cancelPanelAfterApply"));
    command.clientSequence = reader.integer(QStringLiteral("clientSequence"));
    // The state text is parsed with the same stateNames table that rawValue writes from.
    command.state = reader.enumeration<State>(QStringLiteral("state"), parseLumoraPanelEditCommandState);
    command.requestedAt = reader.date(QStringLiteral("requestedAt"));
    command.updatedAt = reader.date(QStringLiteral("updatedAt"));
    command.appliedRevision = reader.optionalInteger(QStringLiteral("appliedRevision"));
    command.resolutionMessage = reader.optionalString(QStringLiteral("resolutionMessage"));
    return command;
}

} // namespace lumora
