// SPDX-License-Identifier: MIT
#include "lumora/RequestFileIO.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/FileSystem.h"
#include "lumora/JsonCoding.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::RequestFileIO {
namespace {

// Seconds and nanoseconds; the distant past for a file whose date cannot be read.
using CreationTime = std::pair<qint64, quint32>;
constexpr CreationTime distantPast{std::numeric_limits<qint64>::min(), 0};

struct FileStatus {
    CreationTime created = distantPast;
    FileStamp stamp;
};

// The birth time where the file system keeps one, else the modification time, and the stamp;
// `name` within the open folder `directory`. Read with statx directly: QFileInfo rounds to
// milliseconds, and requests written in quick succession would then tie and fall back to the
// folder's (arbitrary) listing order.
FileStatus fileStatus(int directory, const QByteArray &name)
{
    struct statx info {};
    if (::statx(directory, name.constData(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_INO, &info) != 0)
        return {};
    FileStatus status;
    if (info.stx_mask & STATX_MTIME) {
        status.stamp.modifiedSeconds = info.stx_mtime.tv_sec;
        status.stamp.modifiedNanoseconds = info.stx_mtime.tv_nsec;
    }
    if (info.stx_mask & STATX_SIZE)
        status.stamp.size = static_cast<qint64>(info.stx_size);
    if (info.stx_mask & STATX_INO)
        status.stamp.inode = info.stx_ino;
    if (info.stx_mask & STATX_BTIME)
        status.created = {info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
    else if (info.stx_mask & STATX_MTIME)
        status.created = {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
    return status;
}

// Only the extension counts, case-sensitively; a folder named "x.json" passes too. Hidden
// entries are no requests.
bool isRequestName(const QString &name)
{
    return name.endsWith(QLatin1String(".json")) && !name.startsWith(QLatin1Char('.'));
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
    writeFileAtomically(FileStore::requestURL(request.id), request.toJsonBytes(), Durability::RenameOnly);
}

void writeResponse(const ComposerResponse &response)
{
    writeResponse(response, response.updatedText ? std::optional<ChunkedText>(*response.updatedText) : std::nullopt);
}

void writeResponse(const ComposerResponse &response, const std::optional<ChunkedText> &updatedText)
{
    FileStore::ensureDirectoriesExist();
    writeFileAtomically(FileStore::responseURL(response.id), response.toJsonBytes(updatedText), Durability::RenameOnly);
}

void markRequestCompleted(const QUuid &id)
{
    FileStore::ensureDirectoriesExist();
    writeFileAtomically(FileStore::completedRequestMarkerURL(id), QByteArray(), Durability::RenameOnly);
}

QList<PendingRequestFile> pendingRequestFiles()
{
    FileStore::ensureDirectoriesExist();
    const QDir requests(FileStore::requestsDirectory());
    QStringList names = FileSystem::visibleEntryNames(requests.path());
    // A name that is not UTF-8 cannot be read, answered or moved under its decoded name (it
    // would stay in the queue for ever); it gets a name that can, and is then handled like
    // any other file.
    if (std::any_of(names.cbegin(), names.cend(),
                    [](const QString &name) { return name.contains(QChar::ReplacementCharacter); })) {
        FileSystem::renameUndecodableEntries(requests.path());
        names = FileSystem::visibleEntryNames(requests.path());
    }
    // Each file's status is read relative to the folder: one path walk for the whole listing.
    const int folder = ::open(QFile::encodeName(requests.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto closeFolder = qScopeGuard([folder] {
        if (folder >= 0)
            ::close(folder);
    });
    const QString prefix = requests.path() + QLatin1Char('/');
    QList<PendingRequestFile> files;
    files.reserve(names.size());
    for (const QString &name : std::as_const(names)) {
        if (!isRequestName(name))
            continue;
        const FileStatus status = folder >= 0 ? fileStatus(folder, QFile::encodeName(name)) : FileStatus{};
        files.append(PendingRequestFile{prefix + name, status.stamp, status.created});
    }
    std::sort(files.begin(), files.end(),
              [](const PendingRequestFile &a, const PendingRequestFile &b) { return a.comesBefore(b); });
    return files;
}

std::optional<PendingRequestFile> pendingRequestFile(const QString &name)
{
    if (!isRequestName(name) || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString url = QDir(FileStore::requestsDirectory()).filePath(name);
    if (!FileSystem::entryExists(url))
        return std::nullopt;
    const FileStatus status = fileStatus(AT_FDCWD, QFile::encodeName(url));
    return PendingRequestFile{url, status.stamp, status.created};
}

QStringList pendingRequestURLs()
{
    QStringList urls;
    for (const PendingRequestFile &file : pendingRequestFiles())
        urls.append(file.url);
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
    // The file's bytes go once the text is decoded: a big request is not held three times.
    return ComposerRequest::fromJsonBytes(readWholeFile(requestURL));
}

ComposerResponse readResponse(const QUuid &id)
{
    return ComposerResponse::fromJsonBytes(readWholeFile(FileStore::responseURL(id)));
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

int removeResponsesOlderThan(std::chrono::seconds age)
{
    const QDir responses(FileStore::responsesDirectory());
    const qint64 cutoff = QDateTime::currentSecsSinceEpoch() - age.count();
    int removed = 0;
    QStringList names;
    try {
        names = FileSystem::visibleEntryNames(responses.path());
    } catch (const FileSystemError &) {
        return 0; // no folder, no answers
    }
    for (const QString &name : std::as_const(names)) {
        const QByteArray path = QFile::encodeName(responses.filePath(name));
        struct stat info {};
        if (QFileInfo(name).suffix() == QLatin1String("json") && ::lstat(path.constData(), &info) == 0
            && S_ISREG(info.st_mode) && info.st_mtim.tv_sec < cutoff && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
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
