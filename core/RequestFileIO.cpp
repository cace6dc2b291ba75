// SPDX-License-Identifier: MIT
#include "lumora/RequestFileIO.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/FileSystem.h"
#include "lumora/JsonCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace lumora::RequestFileIO {
namespace {

// Seconds and nanoseconds; the distant past for a file whose date cannot be read.
using CreationTime = std::pair<qint64, quint32>;
constexpr CreationTime distantPast{std::numeric_limits<qint64>::min(), 0};

// The birth time where the file system keeps one, else the modification time. Read with
// statx directly: QFileInfo rounds to milliseconds, and requests written in quick
// succession would then tie and fall back to the folder's (arbitrary) listing order.
CreationTime creationTime(const QString &path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return distantPast;
    if (info.stx_mask & STATX_BTIME)
        return {info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
    if (info.stx_mask & STATX_MTIME)
        return {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
    return distantPast;
}

void removeIfPresent(const QString &path)
{
    if (FileSystem::entryExists(path))
        FileSystem::removeEntry(path);
}

} // namespace

void writeRequest(const ComposerRequest &request)
{
    FileStore::ensureDirectoriesExist();
    writeFileAtomically(FileStore::requestURL(request.id), JsonCoding::encode(request.toJson()), Durability::RenameOnly);
}

void writeResponse(const ComposerResponse &response)
{
    FileStore::ensureDirectoriesExist();
    writeFileAtomically(FileStore::responseURL(response.id), JsonCoding::encode(response.toJson()), Durability::RenameOnly);
}

void markRequestCompleted(const QUuid &id)
{
    FileStore::ensureDirectoriesExist();
    writeFileAtomically(FileStore::completedRequestMarkerURL(id), QByteArray(), Durability::RenameOnly);
}

QStringList pendingRequestURLs()
{
    FileStore::ensureDirectoriesExist();
    const QDir requests(FileStore::requestsDirectory());
    struct Entry {
        QString url;
        CreationTime created;
    };
    QStringList names = FileSystem::visibleEntryNames(requests.path());
    // A name that is not UTF-8 cannot be read, answered or moved under its decoded name (it
    // would stay in the queue for ever); it gets a name that can, and is then handled like
    // any other file.
    if (std::any_of(names.cbegin(), names.cend(), [](const QString &name) { return name.contains(QChar::ReplacementCharacter); })) {
        FileSystem::renameUndecodableEntries(requests.path());
        names = FileSystem::visibleEntryNames(requests.path());
    }
    QList<Entry> entries;
    for (const QString &name : std::as_const(names)) {
        // Only the extension counts, case-sensitively; a folder named "x.json" passes too.
        if (QFileInfo(name).suffix() != QLatin1String("json"))
            continue;
        const QString url = requests.filePath(name);
        entries.append({url, creationTime(url)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.created < b.created; });
    QStringList urls;
    for (const Entry &entry : entries)
        urls.append(entry.url);
    return urls;
}

QList<PendingRequest> loadPendingRequests()
{
    QList<PendingRequest> pending;
    for (const QString &url : pendingRequestURLs())
        pending.append({url, readRequest(url)});
    return pending;
}

ComposerRequest readRequest(const QString &requestURL)
{
    return ComposerRequest::fromJson(JsonCoding::decodeObject(readWholeFile(requestURL)));
}

ComposerResponse readResponse(const QUuid &id)
{
    return ComposerResponse::fromJson(JsonCoding::decodeObject(readWholeFile(FileStore::responseURL(id))));
}

bool responseExists(const QUuid &id)
{
    return FileSystem::entryExists(FileStore::responseURL(id));
}

bool completedRequestMarkerExists(const QUuid &id)
{
    return FileSystem::entryExists(FileStore::completedRequestMarkerURL(id));
}

void removeResponse(const QUuid &id)
{
    removeIfPresent(FileStore::responseURL(id));
}

void removeRequest(const QUuid &id)
{
    removeIfPresent(FileStore::requestURL(id));
}

void retireCompletedRequestArtifacts(const QUuid &id)
{
    removeIfPresent(FileStore::requestURL(id));
    // The marker goes only once the request file is gone: a request whose removal failed
    // must still read as answered.
    if (!FileSystem::entryExists(FileStore::requestURL(id)))
        removeIfPresent(FileStore::completedRequestMarkerURL(id));
}

std::optional<QUuid> requestIdentifier(const QString &requestURL)
{
    return parseUuid(QFileInfo(requestURL).completeBaseName());
}

QString quarantineMalformedRequest(const QString &requestURL)
{
    FileStore::ensureDirectoriesExist();
    const QString target = FileStore::malformedRequestURL(requestURL);
    removeIfPresent(target);
    FileSystem::moveEntry(requestURL, target);
    return target;
}

} // namespace lumora::RequestFileIO
