// SPDX-License-Identifier: MIT
#include "lumora/LumoraPanelSession.h"

#include "lumora/JsonCoding.h"
#include "lumora/RawEnum.h"
#include "lumora/TextEquality.h"

namespace lumora {
namespace {

// Both panel tables are used in both directions, by rawValue and by the parse functions. Each
// array's declared size must equal its row count.
constexpr std::array<RawName<LumoraPanelKind>, 2> kindNames{{
    {LumoraPanelKind::Editor, "editor"},
    {LumoraPanelKind::QuickTask, "quickTask"},
}};

// There are five states. The size 5 must grow with any added row, or the extra row will not
// compile.
constexpr std::array<RawName<LumoraPanelState>, 5> stateNames{{
    {LumoraPanelState::Editing, "editing"},
    {LumoraPanelState::Submitted, "submitted"},
    {LumoraPanelState::Cancelled, "cancelled"},
    {LumoraPanelState::Closed, "closed"},
    {LumoraPanelState::Expired, "expired"},
}};

} // namespace

QString rawValue(LumoraPanelKind kind)
{
    return rawText(kindNames, kind);
}

std::optional<LumoraPanelKind> parseLumoraPanelKind(const QString &raw)
{
    return parseRaw(kindNames, raw);
}

QString rawValue(LumoraPanelState state)
{
    return rawText(stateNames, state);
}

std::optional<LumoraPanelState> parseLumoraPanelState(const QString &raw)
{
    return parseRaw(stateNames, raw);
}

// All fifteen fields take part. title, text and activeEditorDeviceID use sameText; the rest use
// ==, including the optional selection and lease date.
bool LumoraPanelSession::operator==(const LumoraPanelSession &other) const
{
    return id == other.id && hostID == other.hostID && panelKind == other.panelKind && sameText(title, other.title)
        && sameText(text, other.text) && selection == other.selection && state == other.state
        && revision == other.revision && sameText(activeEditorDeviceID, other.activeEditorDeviceID)
        && leaseExpiresAt == other.leaseExpiresAt && attachments == other.attachments
        && allowsRemoteTerminalSubmit == other.allowsRemoteTerminalSubmit && createdAt == other.createdAt
        && updatedAt == other.updatedAt && expiresAt == other.expiresAt;
}

// Fourteen keys are always written; selection is added only when set.
QJsonObject LumoraPanelSession::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("hostID"), hostID)
        .set(QStringLiteral("panelKind"), rawValue(panelKind))
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("text"), text);
    if (selection)
        writer.set(QStringLiteral("selection"), selection->toJson());
    // The attachments call names lumora::toJson explicitly, because an unqualified toJson inside
    // this member would find the member itself.
    return writer.set(QStringLiteral("state"), rawValue(state))
        .set(QStringLiteral("revision"), revision)
        .set(QStringLiteral("activeEditorDeviceID"), activeEditorDeviceID)
        .set(QStringLiteral("leaseExpiresAt"), leaseExpiresAt)
        .set(QStringLiteral("attachments"), lumora::toJson(attachments))
        .set(QStringLiteral("allowsRemoteTerminalSubmit"), allowsRemoteTerminalSubmit)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .set(QStringLiteral("expiresAt"), expiresAt)
        .object();
}

// Kind and state are parsed with the tables above. selection, activeEditorDeviceID, leaseExpiresAt
// and allowsRemoteTerminalSubmit use optional accessors, and toJson can leave out selection.
LumoraPanelSession LumoraPanelSession::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraPanelSession session;
    session.id = reader.uuid(QStringLiteral("id"));
    session.hostID = reader.uuid(QStringLiteral("hostID"));
    session.panelKind = reader.enumeration<LumoraPanelKind>(QStringLiteral("panelKind"), parseLumoraPanelKind);
    session.title = reader.string(QStringLiteral("title"));
    session.text = reader.string(QStringLiteral("text"));
    session.selection = reader.optionalRecord(QStringLiteral("selection"), LumoraTextSelection::fromJson);
    session.state = reader.enumeration<LumoraPanelState>(QStringLiteral("state"), parseLumoraPanelState);
    session.revision = reader.integer(QStringLiteral("revision"));
    session.activeEditorDeviceID = reader.optionalString(QStringLiteral("activeEditorDeviceID"));
    session.leaseExpiresAt = reader.optionalDate(QStringLiteral("leaseExpiresAt"));
    // reader.records decodes each element of the attachments array with
    // LumoraRemoteAttachment::fromJson.
    session.attachments = reader.records(QStringLiteral("attachments"), LumoraRemoteAttachment::fromJson);
    session.allowsRemoteTerminalSubmit = reader.optionalBoolean(QStringLiteral("allowsRemoteTerminalSubmit"));
    session.createdAt = reader.date(QStringLiteral("createdAt"));
    session.updatedAt = reader.date(QStringLiteral("updatedAt"));
    session.expiresAt = reader.date(QStringLiteral("expiresAt"));
    return session;
}

} // namespace lumora
