// SPDX-License-Identifier: MIT
#include "lumora/PendingTerminalSubmission.h"

#include "lumora/JsonCoding.h"
#include "lumora/RawEnum.h"
#include "lumora/TextEquality.h"

namespace lumora {
namespace {

using State = PendingTerminalSubmission::State;

// Stored names for the three states. Both rawValue and the parser use this one table, so saved
// records carry these exact strings.
constexpr std::array<RawName<State>, 3> stateNames{{
    {State::Pending, "pending"},
    {State::Failed, "failed"},
    {State::Delivered, "delivered"},
}};

} // namespace

QString rawValue(PendingTerminalSubmission::State state)
{
    return rawText(stateNames, state);
}

std::optional<PendingTerminalSubmission::State> parsePendingTerminalSubmissionState(const QString &raw)
{
    return parseRaw(stateNames, raw);
}

// Every field is compared. The text, window title and last error go through sameText; the rest use
// ==.
bool PendingTerminalSubmission::operator==(const PendingTerminalSubmission &other) const
{
    return id == other.id && createdAt == other.createdAt && updatedAt == other.updatedAt && sameText(text, other.text)
        && terminalProcessIdentifier == other.terminalProcessIdentifier
        && sameText(terminalWindowTitle, other.terminalWindowTitle) && state == other.state
        && sameText(lastError, other.lastError);
}

// The state is written by its raw name; window title and last error go to JsonWriter::set in their
// own types.
QJsonObject PendingTerminalSubmission::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .set(QStringLiteral("text"), text)
        .set(QStringLiteral("terminalProcessIdentifier"), terminalProcessIdentifier)
        .set(QStringLiteral("terminalWindowTitle"), terminalWindowTitle)
        .set(QStringLiteral("state"), rawValue(state))
        .set(QStringLiteral("lastError"), lastError)
        .object();
}

// Reads back the keys toJson writes. Only terminalWindowTitle and lastError use the optional
// readers.
PendingTerminalSubmission PendingTerminalSubmission::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    PendingTerminalSubmission record;
    record.id = reader.uuid(QStringLiteral("id"));
    record.createdAt = reader.date(QStringLiteral("createdAt"));
    record.updatedAt = reader.date(QStringLiteral("updatedAt"));
    record.text = reader.string(QStringLiteral("text"));
    // The bounds equal the qint32 range, so the narrowing cast cannot change the value it
    // receives.
    record.terminalProcessIdentifier =
        qint32(reader.integer(QStringLiteral("terminalProcessIdentifier"), std::numeric_limits<qint32>::min(),
                              std::numeric_limits<qint32>::max()));
    record.terminalWindowTitle = reader.optionalString(QStringLiteral("terminalWindowTitle"));
    // Decoded through the same name table that rawValue writes with.
    record.state = reader.enumeration<State>(QStringLiteral("state"), parsePendingTerminalSubmissionState);
    record.lastError = reader.optionalString(QStringLiteral("lastError"));
    return record;
}

} // namespace lumora
