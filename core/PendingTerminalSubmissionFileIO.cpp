// SPDX-License-Identifier: MIT
#include "lumora/PendingTerminalSubmissionFileIO.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/FileSystem.h"
#include "lumora/JsonCoding.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace lumora::PendingTerminalSubmissionFileIO {
namespace {

// Reads the whole file and decodes it as one JSON object. fromJson is called without a path
// argument.
PendingTerminalSubmission readFile(const QString &path)
{
    return PendingTerminalSubmission::fromJson(JsonCoding::decodeObject(readWholeFile(path)));
}

} // namespace

// One file per id, named by the id's text plus ".json"; writing a record with the same id again
// targets the same file.
QString url(const QUuid &id, const QString &directory)
{
    return QDir(directory).filePath(uuidText(id) + QStringLiteral(".json"));
}

// Creates the directory first so the write has a place to land, then writes the record to its id's
// file.
void write(const PendingTerminalSubmission &record, const QString &directory)
{
    FileStore::createDirectory(directory);
    writeFileAtomically(url(record.id, directory), JsonCoding::encode(record.toJson()));
}

PendingTerminalSubmission read(const QUuid &id, const QString &directory)
{
    return readFile(url(id, directory));
}

QList<PendingTerminalSubmission> loadAll(const QString &directory)
{
    // A directory that does not exist is not an error; it simply holds no records.
    if (!FileSystem::entryExists(directory))
        return {};
    QList<PendingTerminalSubmission> records;
    const QDir folder(directory);
    for (const QString &name : FileSystem::visibleEntryNames(directory)) {
        // Only names whose suffix is json are read. Anything readFile throws is not caught here,
        // so one unreadable file ends the whole load.
        if (QFileInfo(name).suffix() == QLatin1String("json"))
            records.append(readFile(folder.filePath(name)));
    }
    // A stable sort, so records with equal createdAt keep the folder's listing order.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
    return records;
}

void remove(const QUuid &id, const QString &directory)
{
    const QString path = url(id, directory);
    // Removing an id with no file does nothing.
    if (FileSystem::entryExists(path))
        FileSystem::removeEntry(path);
}

// Keeps the keep most recently updated Delivered records and removes the rest; Pending and Failed
// records are never touched. Example: five delivered and keep 2 means the three with the oldest
// updatedAt are removed. A negative keep counts as 0, which removes every delivered record.
void pruneDelivered(qsizetype keep, const QString &directory)
{
    QList<PendingTerminalSubmission> delivered;
    for (const auto &record : loadAll(directory)) {
        if (record.state == PendingTerminalSubmission::State::Delivered)
            delivered.append(record);
    }
    std::stable_sort(delivered.begin(), delivered.end(),
                     [](const auto &a, const auto &b) { return a.updatedAt > b.updatedAt; });
    for (qsizetype i = std::max<qsizetype>(keep, 0); i < delivered.size(); ++i)
        remove(delivered.at(i).id, directory);
}

} // namespace lumora::PendingTerminalSubmissionFileIO
