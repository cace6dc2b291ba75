// SPDX-License-Identifier: MIT
#include "agents/QuickTaskStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumora {

namespace QuickTaskStore {

QString quickTasksDirectory()
{
    return QDir(FileStore::baseDirectory()).filePath(QStringLiteral("QuickTasks"));
}

QString transcriptsDirectory()
{
    return QDir(quickTasksDirectory()).filePath(QStringLiteral("Transcripts"));
}

QString rawLogsDirectory()
{
    return QDir(quickTasksDirectory()).filePath(QStringLiteral("RawLogs"));
}

QString answersDirectory()
{
    return QDir(quickTasksDirectory()).filePath(QStringLiteral("Answers"));
}

QString sessionsFileURL()
{
    return QDir(quickTasksDirectory()).filePath(QStringLiteral("sessions.json"));
}

QString transcriptURL(const QUuid &id)
{
    return QDir(transcriptsDirectory()).filePath(uuidText(id) + QStringLiteral(".txt"));
}

QString rawLogURL(const QUuid &id)
{
    return QDir(rawLogsDirectory()).filePath(uuidText(id) + QStringLiteral(".log"));
}

QString answerURL(const QUuid &id)
{
    return QDir(answersDirectory()).filePath(uuidText(id) + QStringLiteral(".txt"));
}

// Creates the parent folder before its three subfolders.
void ensureDirectoriesExist()
{
    FileStore::createDirectory(quickTasksDirectory());
    FileStore::createDirectory(transcriptsDirectory());
    FileStore::createDirectory(rawLogsDirectory());
    FileStore::createDirectory(answersDirectory());
}

// The transcript is written first, so a failure on it leaves any existing raw log untouched.
void initializeFiles(const QUuid &id)
{
    writeFileAtomically(transcriptURL(id), {});
    writeFileAtomically(rawLogURL(id), {});
}

// Empty input returns before the file is opened, so nothing is created for it.
int appendBytes(const QByteArray &bytes, const QString &path)
{
    if (bytes.isEmpty())
        return 0;
    // Converts the path into the file system's encoding for the POSIX open call.
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND makes each write go to the current end of the file. O_CREAT with 0600 creates a
    // missing file readable only by its owner.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    qsizetype written = 0;
    // A write may take only part of the buffer, so the loop continues from the first byte that was
    // not written.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // A write interrupted by a signal before it wrote anything is retried, not reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns zero sets no errno, so it is reported as EIO.
            error = n == 0 ? EIO : errno;
            break;
        }
        written += n;
    }
    // A close error is reported only when no write error came first. EINTR from close is not
    // counted as a failure.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

void append(const QString &text, const QString &path)
{
    // The error code is dropped: a failed append changes nothing for the caller.
    appendBytes(text.toUtf8(), path);
}

QByteArray rawLine(const QString &line, QuickTaskStream stream)
{
    // For example, the line "oops" on standard error gives the bytes "[stderr] oops\n".
    return '[' + rawValue(stream).toUtf8() + "] " + line.toUtf8() + '\n';
}

void appendRawLine(const QString &line, const QUuid &id, QuickTaskStream stream)
{
    appendBytes(rawLine(line, stream), rawLogURL(id));
}

namespace {

// The excerpt reads the log from its end, in windows that double from 64 KiB up to this
// size, until it holds the lines it needs: time and memory stay bounded whatever the log's
// size. Diagnostics further back than that are not looked for.
constexpr qint64 excerptFirstWindow = 64 * 1024;
// The window doubles from 64 KiB through 128 KiB, 256 KiB, 512 KiB, 1 MiB and 2 MiB to 4 MiB, so
// the file is read at most seven times.
constexpr qint64 excerptLastWindow = 4 * 1024 * 1024;

// The last `length` bytes of the file (all of it when shorter); empty when it cannot be read.
QByteArray fileTail(QFile &file, qint64 length)
{
    const qint64 size = file.size();
    // When the file is shorter than the window, the start is clamped to 0 and the whole file is
    // read.
    const qint64 start = qMax<qint64>(size - length, 0);
    if (!file.seek(start))
        return {};
    return file.read(size - start);
}

} // namespace

std::optional<QString> recentStderrExcerpt(const QUuid &id, int lineLimit)
{
    QFile file(rawLogURL(id));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QRegularExpression lineBreaks(
        QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    static const QString prefix = QStringLiteral("[stderr] ");
    const qint64 size = file.size();
    // A limit of zero or less still asks for one line, so the loop stops as soon as any line is
    // found.
    const qsizetype wanted = qMax(lineLimit, 1);
    for (qint64 window = excerptFirstWindow;; window *= 2) {
        QByteArray bytes = fileTail(file, window);
        // The whole file was read when the tail is as long as the file. Only then is its first
        // line known to be complete.
        const bool wholeFile = bytes.size() >= size;
        // A window that starts inside a line begins after that line's end.
        if (!wholeFile)
            bytes.remove(0, bytes.indexOf('\n') + 1);
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        // Bytes that are not valid UTF-8 end the search with nothing, even if a wider window might
        // have held readable lines.
        if (decoder.hasError())
            return std::nullopt;
        QStringList errorLines;
        // Every line-break form counts, and empty lines are skipped. Only lines carrying the
        // stderr tag are kept, with the tag removed.
        for (const QString &line : text.split(lineBreaks, Qt::SkipEmptyParts)) {
            if (line.startsWith(prefix))
                errorLines.append(line.mid(prefix.size()));
        }
        // The search stops when enough lines are found, when the file has been read whole, or when
        // the largest window has been tried.
        if (errorLines.size() >= wanted || wholeFile || window >= excerptLastWindow) {
            if (errorLines.isEmpty())
                return std::nullopt;
            // With lineLimit 3 and five lines found, keep is 3 and mid(2) takes the last three.
            // With lineLimit 0, keep is 0 and the result is an empty string.
            const qsizetype keep = qMin<qsizetype>(qMax(lineLimit, 0), errorLines.size());
            return errorLines.mid(errorLines.size() - keep).join(QStringLiteral(" | "));
        }
    }
}

std::optional<QString> transcriptText(const QUuid &id, qint64 byteLimit)
{
    QFile file(transcriptURL(id));
    // An unreadable file and an empty one both give nothing.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return std::nullopt;
    // Only the tail that is asked for is read.
    const qint64 keep = qMax<qint64>(byteLimit, 0);
    if (file.size() <= keep)
        return QString::fromUtf8(file.readAll());
    // The cut is made at a byte, so it may fall inside a multibyte character.
    return QStringLiteral("[Earlier transcript omitted]\n") + QString::fromUtf8(fileTail(file, keep));
}

qint64 answerSizeLimit()
{
    bool set = false;
    // A variable that is unset or not a number leaves set false. A value of zero or less is
    // ignored as well.
    const qint64 lowered = qEnvironmentVariableIntValue(testAnswerSizeLimitVariable, &set);
    // For example, a value of 100 gives 100 when that is below maximumReadableFileSize. A value
    // above it is capped at that size.
    return set && lowered > 0 ? qMin(lowered, maximumReadableFileSize) : maximumReadableFileSize;
}

bool hasWholeAnswer(const QUuid &id)
{
    const QFileInfo answer(answerURL(id));
    // This is the same bound that wholeAnswer applies after reading, checked here from the file's
    // metadata alone.
    return answer.isFile() && answer.size() > 0 && answer.size() <= answerSizeLimit();
}

std::optional<QString> wholeAnswer(const QUuid &id, bool trimmed)
{
    try {
        const QByteArray bytes = readWholeFile(answerURL(id));
        // readWholeFile has its own limit, so this check only makes a difference when the test
        // variable lowers the limit.
        if (bytes.size() > answerSizeLimit())
            return std::nullopt;
        const QString text = QString::fromUtf8(bytes);
        // Trimming removes white space at both ends only.
        return trimmed ? text.trimmed() : text;
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
}

void removeFiles(const QUuid &id)
{
    // Each removal is independent: a missing file does not stop the others.
    QFile::remove(transcriptURL(id));
    QFile::remove(rawLogURL(id));
    QFile::remove(answerURL(id));
}

QByteArray encodeSessions(const QList<QuickTaskSession> &sessions)
{
    QJsonArray array;
    for (const QuickTaskSession &session : sessions)
        array.append(session.toJson());
    return JsonCoding::encode(QJsonValue(array));
}

// Builds the text of each session in list order, reusing the cached text when the session is
// unchanged.
QList<QByteArray> SessionListEncoder::elements(const QList<QuickTaskSession> &sessions)
{
    QList<QByteArray> texts;
    texts.reserve(sessions.size());
    QHash<QUuid, Entry> kept;
    kept.reserve(sessions.size());
    for (const QuickTaskSession &session : sessions) {
        auto found = m_entries.find(session.id);
        // A session not seen before, or one that differs from the cached copy under its id, is
        // encoded again and its cache entry replaced.
        if (found == m_entries.end() || !(found->session == session))
            found =
                m_entries.insert(session.id, {session, JsonCoding::encodeArrayElement(QJsonValue(session.toJson()))});
        texts.append(found->text);
        // Only ids in this list go into the next cache. With duplicate ids, the last one seen is
        // kept.
        kept.insert(session.id, *found);
    }
    // Replacing the whole map drops the entries of sessions that are no longer listed.
    m_entries = std::move(kept);
    return texts;
}

QByteArray SessionListEncoder::encode(const QList<QuickTaskSession> &sessions)
{
    return JsonCoding::encodeArray(elements(sessions));
}

QList<QuickTaskSession> decodeSessions(const QByteArray &bytes)
{
    // Malformed JSON throws from decodeValue before the type check below.
    const QJsonValue value = JsonCoding::decodeValue(bytes);
    if (!value.isArray())
        throw DecodingError(QString(), QStringLiteral("Expected a list of quick-task sessions."));
    // Errors are reported under the path "sessions", and one session that cannot be read makes the
    // whole list fail.
    return JsonReader::recordsOf<QuickTaskSession>(value.toArray(), QStringLiteral("sessions"),
                                                   QuickTaskSession::fromJson);
}

QList<QuickTaskSession> loadSessions()
{
    const QString path = sessionsFileURL();
    // A missing file means no sessions yet, which is not an error.
    if (!QFile::exists(path))
        return {};
    try {
        return decodeSessions(readWholeFile(path));
    } catch (const Error &error) {
        // The bad file is moved aside before throwing, so a later saveSessions cannot overwrite
        // it.
        const std::optional<QString> kept = moveAside(path);
        const QString where =
            kept ? QStringLiteral(" It was kept as “%1”.").arg(*kept) : QStringLiteral(" It could not be moved aside.");
        throw QuickTaskSessionListError(QStringLiteral("The quick-task session list “%1” could not be read: %2%3")
                                            .arg(path, error.message(), where),
                                        kept);
    }
}

void saveSessions(const QList<QuickTaskSession> &sessions)
{
    // Replaces the whole file atomically with the list encoded from scratch.
    writeFileAtomically(sessionsFileURL(), encodeSessions(sessions));
}

} // namespace QuickTaskStore
} // namespace lumora
