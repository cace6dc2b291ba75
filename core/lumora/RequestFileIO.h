// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ComposerRequest.h"
#include "lumora/ComposerResponse.h"
#include "lumora/ChunkedText.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <optional>
#include <tuple>
#include <utility>

namespace lumora {

// The editor file queue shared by lumora-edit and the application: request, response,
// completion-marker and quarantine files in the data folder. No locks and no state: every
// file is written whole and atomically, so any number of processes may use the folders at
// once. Failures are the FileSystemError or DecodingError of the step that failed.
namespace RequestFileIO {

struct PendingRequest {
    QString url;
    ComposerRequest request;
    bool operator==(const PendingRequest &other) const = default;
};

// One version of a file: rewriting it in place or replacing it (an atomic write renames a new
// file over it) changes at least one of these.
struct FileStamp {
    qint64 size = -1;
    qint64 modifiedSeconds = 0;
    quint32 modifiedNanoseconds = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp &other) const = default;
};

struct PendingRequestFile {
    QString url;
    FileStamp stamp;
    // What orders the queue: the birth time (else the modification time), seconds and
    // nanoseconds; the distant past when it cannot be read. Ties go by path.
    std::pair<qint64, quint32> created;
    bool comesBefore(const PendingRequestFile &other) const
    {
        return std::tie(created, url) < std::tie(other.created, other.url);
    }
};

// These create the queue folders first (FileStore::ensureDirectoriesExist).
void writeRequest(const ComposerRequest &request);
void writeResponse(const ComposerResponse &response);
// The same with `updatedText` as the response's text, a piece at a time.
void writeResponse(const ComposerResponse &response, const std::optional<ChunkedText> &updatedText);
void markRequestCompleted(const QUuid &id);
// The ".json" entries of "Requests", oldest first.
QStringList pendingRequestURLs();
// The same, each with the stamp of the version listed (no size for one that cannot be read).
QList<PendingRequestFile> pendingRequestFiles();
// The entry of that name in "Requests" as pendingRequestFiles() would list it; nothing when
// no such entry is there or the name is not a request's.
std::optional<PendingRequestFile> pendingRequestFile(const QString &name);
// Every waiting request in queue order; the first unreadable one fails the whole call.
QList<PendingRequest> loadPendingRequests();
// Moves an unreadable request file into "MalformedRequests" unchanged; returns its new path.
QString quarantineMalformedRequest(const QString &requestURL);

ComposerRequest readRequest(const QString &requestURL);
ComposerResponse readResponse(const QUuid &id);
bool responseExists(const QUuid &id);
bool completedRequestMarkerExists(const QUuid &id);
// A missing file is no error.
void removeResponse(const QUuid &id);
void removeRequest(const QUuid &id);
// Removes the request file, then (only once it is gone) the completion marker. The
// response stays. Safe to run again, from either program.
void retireCompletedRequestArtifacts(const QUuid &id);
// How long an answer waits for its tool: one older than this was left by a tool that died
// (killed, say) and is removed at the application's start. A week, so that an answer whose
// write-back failed, and which the tool named to the user, stays long enough to be taken.
inline constexpr std::chrono::hours uncollectedResponseLifetime{24 * 7};
// Removes the response files last written more than `age` ago; returns how many went.
int removeResponsesOlderThan(std::chrono::seconds age);

// The id named by a request file ("<UUID>.json", either case); no value for other names.
std::optional<QUuid> requestIdentifier(const QString &requestURL);

} // namespace RequestFileIO
} // namespace lumora
