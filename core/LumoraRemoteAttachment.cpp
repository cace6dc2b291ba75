// SPDX-License-Identifier: MIT
#include "lumora/LumoraRemoteAttachment.h"

#include "lumora/JsonCoding.h"
#include "lumora/TextEquality.h"

namespace lumora {

// All nine fields take part. Display name, filename, content type, asset record name and checksum
// compare through sameText; the rest use ==.
bool LumoraRemoteAttachment::operator==(const LumoraRemoteAttachment &other) const
{
    return id == other.id && sameText(displayName, other.displayName) && sameText(filename, other.filename)
        && sameText(contentTypeIdentifier, other.contentTypeIdentifier) && byteCount == other.byteCount
        && sameText(assetRecordName, other.assetRecordName) && sameText(checksumSHA256, other.checksumSHA256)
        && isImage == other.isImage && createdAt == other.createdAt;
}

// Every field is written under the key fromJson reads it from. Optional fields are passed to
// JsonWriter::set as they are.
QJsonObject LumoraRemoteAttachment::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("displayName"), displayName)
        .set(QStringLiteral("filename"), filename)
        .set(QStringLiteral("contentTypeIdentifier"), contentTypeIdentifier)
        .set(QStringLiteral("byteCount"), byteCount)
        .set(QStringLiteral("assetRecordName"), assetRecordName)
        .set(QStringLiteral("checksumSHA256"), checksumSHA256)
        .set(QStringLiteral("isImage"), isImage)
        .set(QStringLiteral("createdAt"), createdAt)
        .object();
}

// id, displayName, filename, isImage and createdAt use the plain readers. contentTypeIdentifier,
// byteCount, assetRecordName and checksumSHA256 use the optional ones.
LumoraRemoteAttachment LumoraRemoteAttachment::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraRemoteAttachment attachment;
    attachment.id = reader.uuid(QStringLiteral("id"));
    attachment.displayName = reader.string(QStringLiteral("displayName"));
    attachment.filename = reader.string(QStringLiteral("filename"));
    attachment.contentTypeIdentifier = reader.optionalString(QStringLiteral("contentTypeIdentifier"));
    // No bounds are passed here, unlike the qint32 reads of exit status and process identifier.
    attachment.byteCount = reader.optionalInteger(QStringLiteral("byteCount"));
    attachment.assetRecordName = reader.optionalString(QStringLiteral("assetRecordName"));
    attachment.checksumSHA256 = reader.optionalString(QStringLiteral("checksumSHA256"));
    attachment.isImage = reader.boolean(QStringLiteral("isImage"));
    attachment.createdAt = reader.date(QStringLiteral("createdAt"));
    return attachment;
}

// Keeps the list's order, one object per attachment; an empty list gives an empty array.
QJsonArray toJson(const QList<LumoraRemoteAttachment> &attachments)
{
    QJsonArray array;
    for (const auto &attachment : attachments)
        array.append(attachment.toJson());
    return array;
}

} // namespace lumora
