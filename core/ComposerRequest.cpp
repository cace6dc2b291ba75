// SPDX-License-Identifier: MIT
#include "lumora/ComposerRequest.h"

#include "lumora/JsonCoding.h"
#include "lumora/JsonLongText.h"
#include "lumora/TextEquality.h"

namespace lumora {

// Every field takes part in the comparison. The text fields go through sameText rather than
// QString's ==, so its rule decides when two texts count as equal.
bool ComposerRequest::operator==(const ComposerRequest &other) const
{
    return id == other.id && createdAt == other.createdAt && sameText(cwd, other.cwd)
        && sameText(initialText, other.initialText) && sameText(filePath, other.filePath)
        && sameText(sourceApplicationBundleIdentifier, other.sourceApplicationBundleIdentifier)
        && sourceApplicationPID == other.sourceApplicationPID;
}

// Works on a copy, so the request it is called on keeps its text. toJsonBytes uses it to build the
// small fields without a second copy of a long prompt.
ComposerRequest ComposerRequest::withoutText() const
{
    ComposerRequest request = *this;
    request.initialText.clear();
    return request;
}

QJsonObject ComposerRequest::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("cwd"), cwd)
        .set(QStringLiteral("initialText"), initialText)
        .set(QStringLiteral("filePath"), filePath)
        .set(QStringLiteral("sourceApplicationBundleIdentifier"), sourceApplicationBundleIdentifier)
        .set(QStringLiteral("sourceApplicationPID"), sourceApplicationPID)
        .object();
}

// Errors are DecodingError values that name the path plus the key. id, createdAt and initialText
// are required. cwd, filePath and the bundle identifier may be absent or null and then stay unset.
ComposerRequest ComposerRequest::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    ComposerRequest request;
    request.id = reader.uuid(QStringLiteral("id"));
    request.createdAt = reader.date(QStringLiteral("createdAt"));
    request.cwd = reader.optionalString(QStringLiteral("cwd"));
    request.initialText = reader.string(QStringLiteral("initialText"));
    request.filePath = reader.optionalString(QStringLiteral("filePath"));
    request.sourceApplicationBundleIdentifier =
        reader.optionalString(QStringLiteral("sourceApplicationBundleIdentifier"));
    // The bounds are qint32's own range, so the cast below never truncates. A value such as
    // 2147483648 is refused with a decoding error instead of wrapping. An absent or null PID
    // leaves the member as default-constructed.
    if (const auto pid = reader.optionalInteger(QStringLiteral("sourceApplicationPID"),
                                                std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()))
        request.sourceApplicationPID = qint32(*pid);
    return request;
}

QByteArray ComposerRequest::toJsonBytes() const
{
    // The small fields are built from a copy with an empty text. The "initialText" key is then
    // dropped, and encodeObjectWithText writes the real text in pieces at its sorted place among
    // the keys.
    QJsonObject object = withoutText().toJson();
    object.remove(QStringLiteral("initialText"));
    return JsonCoding::encodeObjectWithText(object, QStringLiteral("initialText"), ChunkedText(initialText));
}

ComposerRequest ComposerRequest::fromJsonBytes(const QByteArray &bytes)
{
    // This is the reverse of toJsonBytes. The key and the member pointer tell decodeRecordWithText
    // where the long text lives in the bytes and where it goes in the result.
    return JsonCoding::decodeRecordWithText(bytes, QStringLiteral("initialText"), &ComposerRequest::initialText);
}

} // namespace lumora
