// SPDX-License-Identifier: MIT
#include "platform/bus/ApplicationLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "lumora/FileStore.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumora {

namespace {

// A directory with execute permission does not count, only an existing file the user may execute.
bool isExecutableFile(const QFileInfo &info)
{
    return info.isFile() && info.isExecutable();
}

// Checks an explicitly chosen path, where `origin` says where it came from for the error message.
// The absolute path returned resolves a relative value against the current directory.
QString checkedExecutable(const QString &path, const QString &origin)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw LaunchError(QStringLiteral("Could not start Lumora: “%1” (%2) does not exist.").arg(path, origin));
    if (!isExecutableFile(info))
        throw LaunchError(
            QStringLiteral("Could not start Lumora: “%1” (%2) is not an executable file.").arg(path, origin));
    return info.absoluteFilePath();
}

} // namespace

QString ApplicationLauncher::locate(const QProcessEnvironment &environment, const QString &ownDirectory)
{
    // A set variable is final. If it points at nothing usable, locate() throws instead of trying
    // the other places.
    const QString configured = environment.value(pathVariable);
    if (!configured.isEmpty())
        return checkedExecutable(configured, QStringLiteral("from %1").arg(pathVariable));

    const QFileInfo beside(QDir(ownDirectory).filePath(executableName));
    if (isExecutableFile(beside))
        return beside.absoluteFilePath();

    // PATH is read from the given environment, not from this process. Empty entries, such as those
    // left by "::", are dropped.
    const QStringList searchPath =
        environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Given explicit paths, findExecutable() searches only those.
    const QString onPath = QStandardPaths::findExecutable(executableName, searchPath);
    if (!onPath.isEmpty())
        return onPath;

    throw LaunchError(QStringLiteral("Could not start Lumora: no “%1” beside “%2” or on PATH. "
                                     "Set %3 to the application's executable.")
                          .arg(executableName, QDir::toNativeSeparators(ownDirectory), pathVariable));
}

QString ApplicationLauncher::logFilePath(const QProcessEnvironment &environment)
{
    // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require. A HOME of /h
    // then gives /h/.local/state/lumora/lumora.log.
    QString state = environment.value(QStringLiteral("XDG_STATE_HOME"));
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        // When HOME is unset, Qt's idea of the home directory is used.
        const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
        state = QDir(home).filePath(QStringLiteral(".local/state"));
    }
    return QDir(state).filePath(QStringLiteral("lumora/lumora.log"));
}

qint64 ApplicationLauncher::startDetached(const QString &executable, const QString &logPath)
{
    QProcess process;
    process.setProgram(executable);
    process.setStandardInputFile(QProcess::nullDevice());
    QString output = QProcess::nullDevice();
    if (!logPath.isEmpty()) {
        // A log that only grows is started afresh; otherwise this start's output follows the last's.
        constexpr qint64 keptLogSize = 1024 * 1024;
        try {
            FileStore::createDirectory(QFileInfo(logPath).absolutePath());
            // O_CREAT with mode 0600 creates a missing log readable only by the user. O_TRUNC
            // empties it only above 1 MiB: a 2 MiB log restarts, while a 500 KiB one keeps
            // growing. The descriptor is closed at once, and QProcess then opens the file in
            // append mode.
            const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (QFileInfo(logPath).size() > keptLogSize ? O_TRUNC : 0);
            const int fd = ::open(QFile::encodeName(logPath).constData(), flags, 0600);
            // If the folder or the file cannot be made, output goes to the null device and the
            // start goes ahead.
            if (fd >= 0) {
                ::close(fd);
                output = logPath;
            }
        } catch (const FileSystemError &) {
        }
    }
    process.setStandardOutputFile(output, QIODevice::Append);
    process.setStandardErrorFile(output, QIODevice::Append);
    qint64 pid = 0;
    // The pid is reported through the pointer.
    if (!process.startDetached(&pid))
        throw LaunchError(
            QStringLiteral("Could not start Lumora from “%1”: %2.").arg(executable, process.errorString()));
    return pid;
}

} // namespace lumora
