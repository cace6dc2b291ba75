// SPDX-License-Identifier: MIT
#include "lumora/FileStore.h"

#include "lumora/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

// Gives the canonical 36-character form in upper case without braces. Every file name built below
// uses it, so the same id always maps to the same file name.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Only the bare 8-4-4-4-12 hex form passes, in any case. Braced or other forms that
// QUuid::fromString would take are turned away here first.
std::optional<QUuid> parseUuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

namespace FileStore {

QString baseDirectoryIn(const QString &dataLocation)
{
    // An empty data location falls back to the home folder, so the base folder is always "Lumora"
    // under some existing root.
    const QString root = dataLocation.isEmpty() ? QDir::homePath() : dataLocation;
    return QDir(root).filePath(QStringLiteral("Lumora"));
}

QString baseDirectory()
{
    return baseDirectoryIn(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

static QString inBase(const char *name)
{
    // baseDirectory is looked up again on each call, so every folder path follows the current
    // standard location.
    return QDir(baseDirectory()).filePath(QString::fromLatin1(name));
}

QString requestsDirectory()
{
    return inBase("Requests");
}
QString responsesDirectory()
{
    return inBase("Responses");
}
QString completedRequestsDirectory()
{
    return inBase("CompletedRequests");
}
QString malformedRequestsDirectory()
{
    return inBase("MalformedRequests");
}
QString pendingTerminalSubmissionsDirectory()
{
    return inBase("PendingTerminalSubmissions");
}

void makePrivate(const QString &folder)
{
    // The folder is tightened only when it exists, is a directory, has any group or other
    // permission bit set, and is owned by the effective user. For example, 0755 becomes 0700. A
    // folder that is already 0700, or that belongs to someone else, is left as it is.
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0
        && info.st_uid == ::geteuid())
        ::chmod(native.constData(), 0700);
}

void createDirectory(const QString &path)
{
    // The path is made absolute and cleaned first, so relative paths and "." or ".." steps do not
    // reach mkdir.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Nearly always the folder is there: one look, no creation.
    struct stat info {};
    if (::stat(QFile::encodeName(clean).constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        makePrivate(clean);
        return;
    }
    // mkdir one level at a time so that the error names the real cause (a file in the way,
    // no permission), and a folder made by another process at the same moment is no error.
    // What is made is the user's own (0700), as prompts and answers are kept in it.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        // Only folders made here get mode 0700, further limited by the umask. Parents that already
        // exist keep their own mode.
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        const int error = errno;
        // EEXIST on a directory means it was already there or another process made it just now.
        // Either way the loop goes on.
        if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        const QString reason = error == EEXIST ? QStringLiteral("a file with that name is in the way")
                                               : QString::fromLocal8Bit(std::strerror(error));
        throw FileSystemError(QStringLiteral("Could not create the folder “%1”: %2.").arg(current, reason));
    }
}

void ensureDirectoriesExist()
{
    // The base folder comes first. Each call on an existing folder also makes it private, so the
    // loop tightens all six folders on every run.
    for (const QString &dir : {baseDirectory(), requestsDirectory(), responsesDirectory(), completedRequestsDirectory(),
                               malformedRequestsDirectory(), pendingTerminalSubmissionsDirectory()})
        createDirectory(dir);
}

QString requestURL(const QUuid &id)
{
    // The file is named "<UUID>.json" in the Requests folder. responseURL uses the same name in
    // Responses, so a request and its answer share one name.
    return QDir(requestsDirectory()).filePath(uuidText(id) + QStringLiteral(".json"));
}

QString responseURL(const QUuid &id)
{
    return QDir(responsesDirectory()).filePath(uuidText(id) + QStringLiteral(".json"));
}

QString completedRequestMarkerURL(const QUuid &id)
{
    // The marker uses ".done" rather than ".json", so it can never be mistaken for a request or
    // response record.
    return QDir(completedRequestsDirectory()).filePath(uuidText(id) + QStringLiteral(".done"));
}

QString malformedRequestURL(const QString &requestFile)
{
    // Only the last extension goes: "notes.old.json" keeps "notes.old".
    const QString stem = QFileInfo(requestFile).completeBaseName();
    // A fresh random UUID on each call keeps two bad files with the same stem from colliding. For
    // example, "abc.json" becomes "abc-invalid-<new UUID>.json".
    return QDir(malformedRequestsDirectory())
        .filePath(stem + QStringLiteral("-invalid-") + uuidText(QUuid::createUuid()) + QStringLiteral(".json"));
}

QString pendingTerminalSubmissionURL(const QUuid &id)
{
    return QDir(pendingTerminalSubmissionsDirectory()).filePath(uuidText(id) + QStringLiteral(".json"));
}

} // namespace FileStore
} // namespace lumora
