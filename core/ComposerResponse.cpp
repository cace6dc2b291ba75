// SPDX-License-Identifier: MIT
#include "lumora/ComposerResponse.h"

#include "lumora/JsonCoding.h"
#include "lumora/JsonLongText.h"
#include "lumora/RawEnum.h"
#include "lumora/TextEquality.h"

namespace lumora {
namespace {

// Each disposition is paired with its JSON spelling. rawValue and parseDisposition both read this
// table, so an entry here serves both directions.
constexpr std::array<RawName<ComposerResponse::Disposition>, 2> dispositionNames{{
    {ComposerResponse::Disposition::Submitted, "submitted"},
    {ComposerResponse::Disposition::Cancelled, "cancelled"},
}};

} // namespace

QString rawValue(ComposerResponse::Disposition disposition)
{
    return rawText(dispositionNames, disposition);
}

// A spelling that is not in the table yields nullopt. Spellings match only as written here, for
// example "submitted".
std::optional<ComposerResponse::Disposition> parseDisposition(const QString &raw)
{
    return parseRaw(dispositionNames, raw);
}

bool ComposerResponse::operator==(const ComposerResponse &other) const
{
    // updatedText goes through sameText, like the text fields of a request. The other three fields
    // are compared with plain ==.
    return id == other.id && respondedAt == other.respondedAt && disposition == other.disposition
        && sameText(updatedText, other.updatedText);
}

QJsonObject ComposerResponse::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("respondedAt"), respondedAt)
        .set(QStringLiteral("disposition"), rawValue(disposition))
        .set(QStringLiteral("updatedText"), updatedText)
        .object();
}

ComposerResponse ComposerResponse::fromJson(const QJsonObject &object, const QString &path)
{
    // id, respondedAt and disposition are required. An absent or null updatedText leaves the
    // member empty.
    const JsonReader reader(object, path);
    ComposerResponse response;
    response.id = reader.uuid(QStringLiteral("id"));
    response.respondedAt = reader.date(QStringLiteral("respondedAt"));
    response.disposition =
        reader.enumeration<ComposerResponse::Disposition>(QStringLiteral("disposition"), parseDisposition);
    response.updatedText = reader.optionalString(QStringLiteral("updatedText"));
    return response;
}

QByteArray ComposerResponse::toJsonBytes() const
{
    // A present text is wrapped in ChunkedText. An absent one passes nullopt, so
    // encodeObjectWithText falls back to a plain encode of the remaining fields.
    return toJsonBytes(updatedText ? std::optional<ChunkedText>(*updatedText) : std::nullopt);
}

// The text argument, not the member, is what gets written under "updatedText". A caller that
// already holds the text as a ChunkedText can hand it in directly. The member is cleared on a copy
// so that toJson builds only the small fields.
QByteArray ComposerResponse::toJsonBytes(const std::optional<ChunkedText> &text) const
{
    ComposerResponse rest = *this;
    rest.updatedText.reset();
    return JsonCoding::encodeObjectWithText(rest.toJson(), QStringLiteral("updatedText"), text);
}

ComposerResponse ComposerResponse::fromJsonBytes(const QByteArray &bytes)
{
    // This is the reverse of either toJsonBytes overload. The text read from under "updatedText"
    // lands in the optional member.
    return JsonCoding::decodeRecordWithText(bytes, QStringLiteral("updatedText"), &ComposerResponse::updatedText);
}

} // namespace lumora
