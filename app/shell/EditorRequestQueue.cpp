// SPDX-License-Identifier: MIT
#include "shell/EditorRequestQueue.h"

#include "common/ErrorLogManager.h"

#include "platform/desktop/FolderWatch.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QDir>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <ctime>
#include <utility>

namespace lumora::EditorRequestQueue {

namespace {

// "<UUID>: <description>", the detail of an entry about one request.
QString identifiedDetail(const QUuid &id, const std::exception &error)
{
    // For example, an id and "disk full" give the id's text, then ": disk full".
    return uuidText(id) + QStringLiteral(": ") + errorDescription(error);
}

void record(const QString &title, const QString &detail, const QString &source)
{
    ErrorLogManager::shared().record(title, detail, source);
}

bool isAnswered(const QUuid &id)
{
    // A completion marker or a response file each mean the request was answered and must not be
    // shown again.
    return RequestFileIO::completedRequestMarkerExists(id) || RequestFileIO::responseExists(id);
}

void retireAnswered(const QUuid &id)
{
    // A retirement failure is only logged; admit still leaves the request out of the index.
    try {
        RequestFileIO::retireCompletedRequestArtifacts(id);
    } catch (const std::exception &error) {
        record(QStringLiteral("Failed to retire a completed editor request from the queue."),
               identifiedDetail(id, error), externalEditorSource);
    }
}

ComposerResponse cancellation(const QUuid &id)
{
    // A cancellation stamped with the current UTC time and no text, written for a waiting tool
    // whose request could not be read.
    return ComposerResponse{id, QDateTime::currentDateTimeUtc(), ComposerResponse::Disposition::Cancelled,
                            std::nullopt};
}

// The clock the kernel stamps files with: whatever changes from now on gets a modification
// time at or after it.
timespec coarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool modifiedBefore(const RequestFileIO::FileStamp &stamp, const timespec &time)
{
    // Seconds are compared first, then nanoseconds: (100, 900) is before (101, 0). A stamp equal
    // to the scan start is not "before", so that file is not settled.
    return std::pair(stamp.modifiedSeconds, qint64(stamp.modifiedNanoseconds))
        < std::pair(qint64(time.tv_sec), qint64(time.tv_nsec));
}

} // namespace

QList<RequestFileIO::PendingRequest> recoverablePendingRequests(const std::optional<QUuid> &openRequest)
{
    // A throwaway index without a watch: each call reads the whole folder.
    return PendingRequestIndex(PendingRequestIndex::Watch::None).recoverablePendingRequests(openRequest);
}

PendingRequestIndex::PendingRequestIndex(Watch watch) : m_watchMode(watch) {}
PendingRequestIndex::~PendingRequestIndex() = default;

QList<RequestFileIO::PendingRequest>
PendingRequestIndex::recoverablePendingRequests(const std::optional<QUuid> &openRequest)
{
    // A request whose text went to its composer is read afresh once it waits again.
    QStringList textless;
    // Text-less entries, except the open request, are dropped. forget queues their names for
    // rechecking, so a watched read parses them again.
    for (const auto &[position, entry] : m_queue) {
        if (!entry.hasText && (!openRequest || entry.request.id != *openRequest))
            textless.append(entry.file.url);
    }
    for (const QString &url : std::as_const(textless))
        forget(url);
    // Changed names are available only while a folder watch runs; otherwise the whole folder is
    // read.
    std::optional<QSet<QString>> changed;
    if (m_watch && m_watch->isWatching())
        changed = m_watch->takeChangedNames();
    if (changed) {
        readChanged(*changed);
    } else {
        // The watch goes first, so that nothing that changes while the folder is read is missed.
        if (m_watchMode == Watch::Folder) {
            FileStore::ensureDirectoriesExist();
            // Each full read replaces the watch, so names it collected before are dropped along
            // with it.
            m_watch = std::make_unique<FolderWatch>(FileStore::requestsDirectory());
        }
        try {
            readEverything();
        } catch (...) {
            m_watch.reset(); // what the index holds is not the folder: read it whole next time
            throw;
        }
    }
    QList<RequestFileIO::PendingRequest> pending;
    // m_queue is ordered by Position (creation time, then URL), so the result lists the oldest
    // request first. The open request is left out.
    pending.reserve(qsizetype(m_queue.size()));
    for (const auto &[position, entry] : m_queue) {
        if (!openRequest || entry.request.id != *openRequest)
            pending.append(RequestFileIO::PendingRequest{entry.file.url, entry.request});
    }
    return pending;
}

void PendingRequestIndex::forget(const QString &requestURL)
{
    remove(requestURL);
    // Rechecked by file name, because readChanged rebuilds each full path from the requests
    // directory.
    m_recheck.insert(QFileInfo(requestURL).fileName());
}

void PendingRequestIndex::releaseText(const QString &requestURL)
{
    if (const auto position = m_positions.constFind(requestURL); position != m_positions.cend()) {
        Entry &entry = m_queue.at(*position);
        // The entry stays in place without its text; the next recoverablePendingRequests forgets
        // it unless it is the open request.
        entry.request = entry.request.withoutText();
        entry.hasText = false;
    }
}

void PendingRequestIndex::remove(const QString &url)
{
    // m_positions and m_queue are kept in step; an unknown URL changes nothing.
    if (const auto position = m_positions.constFind(url); position != m_positions.cend()) {
        m_queue.erase(*position);
        m_positions.erase(position);
    }
}

void PendingRequestIndex::readEverything()
{
    // Taken before listing, so a file modified after this moment is never marked settled.
    const timespec scanStart = coarseNow();
    const QList<RequestFileIO::PendingRequestFile> files = RequestFileIO::pendingRequestFiles();
    // A previous entry is reused without reparsing only if it was settled and its stamp is
    // unchanged; every other file is admitted afresh. Pending rechecks are cleared, since
    // everything is reread.
    std::map<Position, Entry> previous = std::exchange(m_queue, {});
    const QHash<QString, Position> previousPositions = std::exchange(m_positions, {});
    m_recheck.clear();
    for (const RequestFileIO::PendingRequestFile &file : files) {
        const auto known = previousPositions.constFind(file.url);
        if (known != previousPositions.cend()) {
            Entry &entry = previous.at(*known);
            if (entry.settled && entry.file.stamp == file.stamp) {
                place(Entry{file, true, std::move(entry.request), entry.hasText});
                continue;
            }
        }
        admit(file, scanStart);
    }
}

void PendingRequestIndex::readChanged(const QSet<QString> &names)
{
    const timespec scanStart = coarseNow();
    // Watched names and queued rechecks are handled together, and the recheck set is emptied. Each
    // name is removed first; it comes back only if it is still a pending request file, so a
    // deleted file simply drops out.
    for (const QString &name : names + std::exchange(m_recheck, {})) {
        remove(QDir(FileStore::requestsDirectory()).filePath(name));
        if (const auto file = RequestFileIO::pendingRequestFile(name))
            admit(*file, scanStart);
    }
}

void PendingRequestIndex::admit(const RequestFileIO::PendingRequestFile &file, const timespec &scanStart)
{
    const QString &url = file.url;
    // An answered request is retired instead of admitted. A name that is not a valid identifier
    // skips this check and is parsed normally.
    if (const auto id = RequestFileIO::requestIdentifier(url); id && isAnswered(*id)) {
        retireAnswered(*id);
        return;
    }
    ComposerRequest request;
    try {
        request = RequestFileIO::readRequest(url);
    } catch (const std::exception &error) {
        // An unreadable request is quarantined and never placed in the index.
        quarantineMalformedPendingRequest(url, errorDescription(error));
        return;
    }
    // Settled only if last modified before the scan began; an unsettled entry is parsed again on
    // the next full read even if its stamp is unchanged.
    place(Entry{file, modifiedBefore(file.stamp, scanStart), std::move(request)});
}

void PendingRequestIndex::place(Entry entry)
{
    Position position{entry.file.created, entry.file.url};
    m_positions.insert(entry.file.url, position);
    // insert_or_assign replaces any entry with the same creation time and URL.
    m_queue.insert_or_assign(std::move(position), std::move(entry));
}

void quarantineMalformedPendingRequest(const QString &requestURL, const QString &reason)
{
    // All outcomes are collected and joined with spaces into a single log entry.
    QStringList detail{QFileInfo(requestURL).fileName() + QStringLiteral(" could not be decoded: ") + reason
                       + QStringLiteral(".")};
    // The cancellation goes first, so that the waiting tool ends even when the move fails.
    if (const auto id = RequestFileIO::requestIdentifier(requestURL)) {
        try {
            RequestFileIO::writeResponse(cancellation(*id));
            detail.append(QStringLiteral("Wrote a cancellation response for the waiting CLI."));
        } catch (const std::exception &error) {
            detail.append(QStringLiteral("Failed to write a cancellation response: ") + errorDescription(error)
                          + QStringLiteral("."));
        }
    } else {
        detail.append(
            QStringLiteral("No cancellation response could be written because the filename was not a valid UUID."));
    }
    try {
        const QString moved = RequestFileIO::quarantineMalformedRequest(requestURL);
        detail.append(QStringLiteral("Moved the request to ") + QFileInfo(moved).fileName() + QStringLiteral("."));
    } catch (const std::exception &error) {
        detail.append(QStringLiteral("Failed to move the malformed request out of the active queue: ")
                      + errorDescription(error) + QStringLiteral("."));
    }
    record(QStringLiteral("Ignored malformed pending request."), detail.join(QLatin1Char(' ')), requestQueueSource);
}

void completeExternalEditorRequest(const QUuid &id, ComposerResponse::Disposition disposition,
                                   const std::optional<ChunkedText> &updatedText,
                                   const std::optional<QString> &shownFile)
{
    // A failure to write the response propagates to the caller; the later steps only log their
    // failures, because the answer is already out.
    RequestFileIO::writeResponse(ComposerResponse{id, QDateTime::currentDateTimeUtc(), disposition, std::nullopt},
                                 updatedText);
    try {
        RequestFileIO::markRequestCompleted(id);
    } catch (const std::exception &error) {
        record(QStringLiteral("Completed editor request but failed to mark it as finished."),
               identifiedDetail(id, error), externalEditorSource);
    }
    try {
        RequestFileIO::retireCompletedRequestArtifacts(id);
        // A file whose name is not its request's id is not reached by the id: without this it
        // would be read again and shown again after every answer.
        if (shownFile && RequestFileIO::requestIdentifier(*shownFile) != id && QFile::exists(*shownFile)
            && !QFile::remove(*shownFile))
            throw FileSystemError(QStringLiteral("Could not remove “%1”.").arg(*shownFile));
    } catch (const std::exception &error) {
        record(QStringLiteral("Completed editor request but failed to retire it from the queue."),
               identifiedDetail(id, error), externalEditorSource);
    }
}

QString withdrawnRequestsDirectory()
{
    return QDir(FileStore::baseDirectory()).filePath(QStringLiteral("WithdrawnRequests"));
}

QString keepWithdrawnText(const QUuid &id, const QString &text)
{
    // The directory is created on every call before the text is written atomically; the path is
    // returned to the caller.
    FileStore::createDirectory(withdrawnRequestsDirectory());
    const QString path = QDir(withdrawnRequestsDirectory()).filePath(uuidText(id) + QStringLiteral(".txt"));
    writeFileAtomically(path, text.toUtf8());
    return path;
}

void cancelPendingEditorRequestsOnTermination()
{
    QStringList urls;
    // If listing fails, the whole quit pass stops after logging, and no request is touched.
    try {
        urls = RequestFileIO::pendingRequestURLs();
    } catch (const std::exception &error) {
        record(QStringLiteral("Failed to inspect waiting editor requests during quit."), errorDescription(error),
               externalEditorSource);
        return;
    }
    // Each request is quarantined, retired or cancelled. A failure on one is logged, and the loop
    // goes on to the next.
    for (const QString &url : urls) {
        const auto id = RequestFileIO::requestIdentifier(url);
        if (!id) {
            quarantineMalformedPendingRequest(url, QStringLiteral("The request filename is not a valid UUID."));
        } else if (isAnswered(*id)) {
            retireAnswered(*id);
        } else {
            try {
                completeExternalEditorRequest(*id, ComposerResponse::Disposition::Cancelled, std::nullopt);
            } catch (const std::exception &error) {
                record(QStringLiteral("Failed to cancel a waiting editor request during quit."),
                       identifiedDetail(*id, error), externalEditorSource);
            }
        }
    }
}

} // namespace lumora::EditorRequestQueue
