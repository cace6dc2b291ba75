// SPDX-License-Identifier: MIT
#include "shell/EditorRequestQueue.h"

#include "common/ErrorLogManager.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ctime>

namespace lumora::EditorRequestQueue {

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// "<UUID>: <description>", the detail of an entry about one request.
QString identifiedDetail(const QUuid &id, const std::exception &error)
{
    return uuidText(id) + QStringLiteral(": ") + describe(error);
}

void record(const QString &title, const QString &detail, const QString &source)
{
    ErrorLogManager::shared().record(title, detail, source);
}

bool isAnswered(const QUuid &id)
{
    return RequestFileIO::completedRequestMarkerExists(id) || RequestFileIO::responseExists(id);
}

void retireAnswered(const QUuid &id)
{
    try {
        RequestFileIO::retireCompletedRequestArtifacts(id);
    } catch (const std::exception &error) {
        record(QStringLiteral("Failed to retire a completed editor request from the queue."),
               identifiedDetail(id, error), externalEditorSource);
    }
}

ComposerResponse cancellation(const QUuid &id)
{
    return ComposerResponse{id, QDateTime::currentDateTimeUtc(), ComposerResponse::Disposition::Cancelled,
                            std::nullopt};
}

} // namespace

QList<RequestFileIO::PendingRequest> recoverablePendingRequests(const std::optional<QUuid> &openRequest)
{
    return PendingRequestIndex().recoverablePendingRequests(openRequest);
}

QList<RequestFileIO::PendingRequest> PendingRequestIndex::recoverablePendingRequests(const std::optional<QUuid> &openRequest)
{
    // The clock the kernel stamps files with: whatever changes from now on gets a
    // modification time at or after it.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const auto modifiedBeforeNow = [&now](const RequestFileIO::FileStamp &stamp) {
        return std::pair(stamp.modifiedSeconds, qint64(stamp.modifiedNanoseconds)) < std::pair(qint64(now.tv_sec), qint64(now.tv_nsec));
    };
    const quint64 scan = ++m_scans;
    const QList<RequestFileIO::PendingRequestFile> files = RequestFileIO::pendingRequestFiles();
    QList<RequestFileIO::PendingRequest> pending;
    pending.reserve(files.size());
    for (const RequestFileIO::PendingRequestFile &file : files) {
        const QString &url = file.url;
        auto entry = m_entries.find(url);
        if (entry == m_entries.end() || !entry->settled || entry->stamp != file.stamp) {
            if (entry != m_entries.end())
                m_entries.erase(entry);
            if (const auto id = RequestFileIO::requestIdentifier(url); id && isAnswered(*id)) {
                retireAnswered(*id);
                continue;
            }
            ComposerRequest request;
            try {
                request = RequestFileIO::readRequest(url);
            } catch (const std::exception &error) {
                quarantineMalformedPendingRequest(url, describe(error));
                continue;
            }
            entry = m_entries.insert(url, Entry{file.stamp, modifiedBeforeNow(file.stamp), 0, std::move(request)});
        }
        entry->lastSeen = scan;
        if (openRequest && entry->request.id == *openRequest)
            continue;
        pending.append(RequestFileIO::PendingRequest{url, entry->request});
    }
    // Files that left the folder leave the index.
    m_entries.removeIf([scan](const auto &item) { return item.value().lastSeen != scan; });
    return pending;
}

void quarantineMalformedPendingRequest(const QString &requestURL, const QString &errorDescription)
{
    QStringList detail{QFileInfo(requestURL).fileName() + QStringLiteral(" could not be decoded: ") +
                       errorDescription + QStringLiteral(".")};
    // The cancellation goes first, so that the waiting tool ends even when the move fails.
    if (const auto id = RequestFileIO::requestIdentifier(requestURL)) {
        try {
            RequestFileIO::writeResponse(cancellation(*id));
            detail.append(QStringLiteral("Wrote a cancellation response for the waiting CLI."));
        } catch (const std::exception &error) {
            detail.append(QStringLiteral("Failed to write a cancellation response: ") + describe(error) +
                          QStringLiteral("."));
        }
    } else {
        detail.append(QStringLiteral("No cancellation response could be written because the filename was not a valid UUID."));
    }
    try {
        const QString moved = RequestFileIO::quarantineMalformedRequest(requestURL);
        detail.append(QStringLiteral("Moved the request to ") + QFileInfo(moved).fileName() + QStringLiteral("."));
    } catch (const std::exception &error) {
        detail.append(QStringLiteral("Failed to move the malformed request out of the active queue: ") +
                      describe(error) + QStringLiteral("."));
    }
    record(QStringLiteral("Ignored malformed pending request."), detail.join(QLatin1Char(' ')), requestQueueSource);
}

void completeExternalEditorRequest(const QUuid &id, ComposerResponse::Disposition disposition,
                                   const std::optional<QString> &updatedText, const std::optional<QString> &shownFile)
{
    RequestFileIO::writeResponse(ComposerResponse{id, QDateTime::currentDateTimeUtc(), disposition, updatedText});
    try {
        FileStore::ensureDirectoriesExist();
        writeFileAtomically(FileStore::completedRequestMarkerURL(id), QByteArray());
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
    FileStore::createDirectory(withdrawnRequestsDirectory());
    const QString path = QDir(withdrawnRequestsDirectory()).filePath(uuidText(id) + QStringLiteral(".txt"));
    writeFileAtomically(path, text.toUtf8());
    return path;
}

void cancelPendingEditorRequestsOnTermination()
{
    QStringList urls;
    try {
        urls = RequestFileIO::pendingRequestURLs();
    } catch (const std::exception &error) {
        record(QStringLiteral("Failed to inspect waiting editor requests during quit."), describe(error),
               externalEditorSource);
        return;
    }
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
