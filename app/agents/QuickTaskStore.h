// SPDX-License-Identifier: MIT
#pragma once

#include "agents/AssistantStream.h"
#include "agents/QuickTaskSession.h"

#include "lumora/Errors.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// The stored session list could not be read; the unreadable file has been moved aside
// (keptAsidePath, when that worked) so that the next write does not replace it.
class QuickTaskSessionListError final : public Error {
public:
    QuickTaskSessionListError(const QString &message, std::optional<QString> keptAsidePath)
        : Error(message), m_keptAsidePath(std::move(keptAsidePath))
    {
    }
    std::optional<QString> keptAsidePath() const { return m_keptAsidePath; }

private:
    std::optional<QString> m_keptAsidePath;
};

// The quick-task files under the data folder: "QuickTasks/sessions.json", and per session
// "QuickTasks/Transcripts/<UUID>.txt", "QuickTasks/RawLogs/<UUID>.log" and the whole answer,
// "QuickTasks/Answers/<UUID>.txt" (the list keeps a long answer shortened). Main thread only.
namespace QuickTaskStore {

QString quickTasksDirectory();
QString transcriptsDirectory();
QString rawLogsDirectory();
QString answersDirectory();
QString sessionsFileURL();
QString transcriptURL(const QUuid &id);
QString rawLogURL(const QUuid &id);
QString answerURL(const QUuid &id);

// Creates "QuickTasks", "Transcripts", "RawLogs" and "Answers"; throws FileSystemError.
void ensureDirectoriesExist();

// An empty transcript, then an empty raw log (each replacing any file there); throws
// FileSystemError for the first that cannot be written.
void initializeFiles(const QUuid &id);

// Appends the text's UTF-8 bytes, creating the file when missing. Opening, appending and
// creating happen in one call, so a failure never replaces what the file held. appendBytes
// gives 0 or the errno of the failure (bytes before it may have been written).
void append(const QString &text, const QString &path);
int appendBytes(const QByteArray &bytes, const QString &path);

// The raw-log form of one output line: "[stdout] line\n" or "[stderr] line\n".
QByteArray rawLine(const QString &line, QuickTaskStream stream);
void appendRawLine(const QString &line, const QUuid &id, QuickTaskStream stream);

// The last `lineLimit` standard-error lines of the raw log joined with " | ", or nothing
// when the log is missing, not UTF-8 or holds no standard-error line.
std::optional<QString> recentStderrExcerpt(const QUuid &id, int lineLimit);

// The transcript, cut to its last `byteLimit` bytes behind "[Earlier transcript omitted]\n"
// when longer; nothing for a missing or empty file. Invalid UTF-8 becomes U+FFFD.
std::optional<QString> transcriptText(const QUuid &id, qint64 byteLimit);

// The largest answer that Copy reads: readWholeFile's limit, or the smaller number of bytes
// that the environment variable named by testAnswerSizeLimitVariable gives (tests).
inline constexpr const char *testAnswerSizeLimitVariable = "LUMORA_TEST_ANSWER_SIZE_LIMIT";
qint64 answerSizeLimit();

// Whether the answer file holds an answer that Copy can read whole: a regular file, not
// empty, within answerSizeLimit(). A run keeps it only while what it holds is the whole
// answer received (an answer whose writing failed is removed). One stat of the file.
bool hasWholeAnswer(const QUuid &id);
// The whole answer from its file (trimmed of white space at its ends when asked), or nothing
// when there is none, it cannot be read or it is over answerSizeLimit(). Reads the file: off
// the main thread.
std::optional<QString> wholeAnswer(const QUuid &id, bool trimmed);

// Deletes the transcript, the raw log and the answer; failures are ignored.
void removeFiles(const QUuid &id);

// The stored session list: empty when "sessions.json" does not exist. A file that cannot be
// read or decoded is moved aside first and QuickTaskSessionListError is thrown.
QList<QuickTaskSession> loadSessions();
// Writes the list whole and atomically, in the given order; throws Error.
void saveSessions(const QList<QuickTaskSession> &sessions);

QByteArray encodeSessions(const QList<QuickTaskSession> &sessions);
// Throws DecodingError; one bad session fails the whole list.
QList<QuickTaskSession> decodeSessions(const QByteArray &bytes);

// Encodes lists as encodeSessions does, byte for byte, keeping the text of each session: a
// session equal to the one encoded last time under its id is not encoded again, so writing a
// long list where one run changed costs little more than copying it. Not thread-safe.
class SessionListEncoder {
public:
    // The sessions' texts in order, to be joined by JsonCoding::encodeArray (which a worker
    // thread may do; the texts are shared, not copied).
    QList<QByteArray> elements(const QList<QuickTaskSession> &sessions);
    QByteArray encode(const QList<QuickTaskSession> &sessions);

private:
    struct Entry {
        QuickTaskSession session;
        QByteArray text;
    };
    // Only the sessions of the last list: removed sessions leave with the next call.
    QHash<QUuid, Entry> m_entries;
};

} // namespace QuickTaskStore
} // namespace lumora
