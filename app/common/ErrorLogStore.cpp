// SPDX-License-Identifier: MIT
#include "common/ErrorLogStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"

#include <QDir>
#include <QFileInfo>

namespace lumora::ErrorLogStore {

QString directory()
{
    return QDir(FileStore::baseDirectory()).filePath(QStringLiteral("Errors"));
}

QString filePath()
{
    return QDir(directory()).filePath(QStringLiteral("errors.json"));
}

void ensureDirectoriesExist()
{
    FileStore::createDirectory(directory());
}

QList<ErrorLogEntry> load()
{
    const QString path = filePath();
    // A missing file means an empty log with no error; a file that exists goes to the decoder
    // whatever it holds.
    if (!QFileInfo::exists(path))
        return {};
    const QJsonValue value = JsonCoding::decodeValue(readWholeFile(path));
    // Any JSON other than an array, such as an object, is rejected.
    if (!value.isArray())
        throw DecodingError(QString(), QStringLiteral("The error log is not a list of entries."));
    // Each element is decoded with ErrorLogEntry::fromJson, and the stored order is kept.
    return JsonReader::recordsOf<ErrorLogEntry>(value.toArray(), QString(), &ErrorLogEntry::fromJson);
}

} // namespace lumora::ErrorLogStore
