// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ComposerResponse.h"
#include "lumora/RequestFileIO.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QUuid>

#include <ctime>
#include <map>
#include <memory>
#include <optional>

namespace lumora {
class FolderWatch;
}

namespace lumora::EditorRequestQueue {

// Error-log sources of the queue.
inline const QString requestQueueSource = QStringLiteral("Request Queue");
inline const QString externalEditorSource = QStringLiteral("External Editor");

// The waiting requests, oldest first, without the open one. On the way it retires requests
// that are already answered and moves undecodable files aside (answering "cancelled" when the
// file name is an id), recording each failure in the error log. A listing failure is thrown.
QList<RequestFileIO::PendingRequest> recoverablePendingRequests(const std::optional<QUuid> &openRequest);

// The same scan for a reader that comes back on every arrival: the requests it has read are
// kept by file, ordered as the queue is, and a later scan reads and decodes only the files
// that changed: those the kernel reports changed (a watch on the folder), else those whose
// size, modification time or inode differ. With the watch, one arrival costs the same however
// many wait. A file it has kept counts as unanswered while it is unchanged, since only this
// application answers: whoever answers one says so with forget().
class PendingRequestIndex {
public:
    // Without the watch, every scan looks at every file's stamp.
    enum class Watch { Folder, None };
    explicit PendingRequestIndex(Watch watch = Watch::Folder);
    ~PendingRequestIndex();

    QList<RequestFileIO::PendingRequest> recoverablePendingRequests(const std::optional<QUuid> &openRequest);
    // The request read from this file is being answered; the next scan looks at it afresh.
    void forget(const QString &requestURL);
    // The request read from this file is open in a composer, which holds its text: the index
    // keeps the request without it. Listed as waiting again (not the open one), it is read
    // afresh.
    void releaseText(const QString &requestURL);

private:
    struct Entry {
        RequestFileIO::PendingRequestFile file;
        // Modified before the scan that read it began: a later change cannot carry the same
        // modification time. One modified in that very clock tick is read again next time.
        bool settled = false;
        ComposerRequest request;
        bool hasText = true;
    };
    void readEverything();
    void readChanged(const QSet<QString> &names);
    // Reads one listed file into the index unless it is answered or unreadable.
    void admit(const RequestFileIO::PendingRequestFile &file, const timespec &scanStart);
    void place(Entry entry);
    void remove(const QString &url);

    // The entries in queue order, and where each file's entry is.
    using Position = std::pair<std::pair<qint64, quint32>, QString>;
    std::map<Position, Entry> m_queue;
    QHash<QString, Position> m_positions;
    const Watch m_watchMode;
    std::unique_ptr<FolderWatch> m_watch;
    QSet<QString> m_recheck; // names to read again at the next scan
};

// Answers an undecodable request file "cancelled" when its name is an id, moves it into
// "MalformedRequests" and records one error-log entry that says what was done.
void quarantineMalformedPendingRequest(const QString &requestURL, const QString &reason);

// Writes the response (a failure is thrown and nothing else happens), then the completion
// marker, then retires the request. `shownFile` is the file the request was read from: when its
// name is not the request's own id it is removed too, so that it is not shown again.
void completeExternalEditorRequest(const QUuid &id, ComposerResponse::Disposition disposition,
                                   const std::optional<ChunkedText> &updatedText,
                                   const std::optional<QString> &shownFile = std::nullopt);

// Keeps the text of a composer whose request its tool withdrew, so that the user can get it
// back: "<id>.txt" in the folder "WithdrawnRequests" of the data folder. Returns the file's
// path; throws FileSystemError.
QString keepWithdrawnText(const QUuid &id, const QString &text);
QString withdrawnRequestsDirectory();

// At quit: answers every waiting request file "cancelled" (the open one too), so that no tool
// waits for ever.
void cancelPendingEditorRequestsOnTermination();

} // namespace lumora::EditorRequestQueue
