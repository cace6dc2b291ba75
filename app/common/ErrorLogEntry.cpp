// SPDX-License-Identifier: MIT
#include "common/ErrorLogEntry.h"

#include "lumora/JsonCoding.h"

namespace lumora {

// The keys match the ones fromJson reads, so an entry written here decodes back to an equal entry.
QJsonObject ErrorLogEntry::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("detail"), detail)
        .set(QStringLiteral("source"), source)
        .set(QStringLiteral("recordedAt"), recordedAt)
        .object();
}

ErrorLogEntry ErrorLogEntry::fromJson(const QJsonObject &object, const QString &path)
{
    // Each field is read by the same key that toJson writes, in the order of the struct's members.
    const JsonReader reader(object, path);
    return ErrorLogEntry{
        reader.uuid(QStringLiteral("id")),         reader.string(QStringLiteral("title")),
        reader.string(QStringLiteral("detail")),   reader.string(QStringLiteral("source")),
        reader.date(QStringLiteral("recordedAt")),
    };
}

} // namespace lumora
