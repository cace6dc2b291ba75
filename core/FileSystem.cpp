// SPDX-License-Identifier: MIT
#include "lumora/FileSystem.h"

#include "lumora/Errors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::FileSystem {
namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QStringList visibleEntryNames(const QString &directory)
{
    // readdir rather than QDir: QDir reports an unreadable folder as an empty one.
    const QByteArray native = QFile::encodeName(directory);
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(native.constData()), ::closedir);
    if (!dir)
        throw FileSystemError(QStringLiteral("Could not list the folder “%1”: %2.").arg(directory, reason(errno)));
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        names.append(QFile::decodeName(entry->d_name));
    }
    if (errno != 0)
        throw FileSystemError(QStringLiteral("Could not list the folder “%1”: %2.").arg(directory, reason(errno)));
    return names;
}

bool entryExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeEntry(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (!QDir(path).removeRecursively())
            throw FileSystemError(QStringLiteral("Could not remove the folder “%1”.").arg(path));
        return;
    }
    if (::unlink(native.constData()) != 0)
        throw FileSystemError(QStringLiteral("Could not remove “%1”: %2.").arg(path, reason(errno)));
}

void moveEntry(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FileSystemError(QStringLiteral("Could not move “%1” to “%2”: %3.").arg(from, to, reason(errno)));
}

} // namespace lumora::FileSystem
