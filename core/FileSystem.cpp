// SPDX-License-Identifier: MIT
#include "lumora/FileSystem.h"

#include "lumora/Errors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::FileSystem {
namespace {

QString reason(int error)
{
    // This is the text of strerror for the code, decoded from the local 8-bit encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file system's own names of a folder's visible entries.
QList<QByteArray> visibleNativeNames(const QString &directory)
{
    // readdir rather than QDir: QDir reports an unreadable folder as an empty one.
    const QByteArray native = QFile::encodeName(directory);
    // closedir is the deleter, so the folder handle is released on every path out, including the
    // throws below.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(native.constData()), ::closedir);
    if (!dir)
        throw FileSystemError(QStringLiteral("Could not list the folder “%1”: %2.").arg(directory, reason(errno)));
    QList<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on failure. errno is cleared before each call
        // so that only a nonzero value afterwards means failure.
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry)
            break;
        // Every name starting with '.' is skipped. This covers "." and ".." as well as hidden
        // entries.
        if (entry->d_name[0] == '.')
            continue;
        names.append(QByteArray(entry->d_name));
    }
    if (errno != 0)
        throw FileSystemError(QStringLiteral("Could not list the folder “%1”: %2.").arg(directory, reason(errno)));
    return names;
}

// The length of the well-formed UTF-8 sequence at the start of the bytes, or 0.
qsizetype utf8SequenceLength(const char *bytes, qsizetype available)
{
    const auto byte = [bytes](qsizetype i) { return quint8(bytes[i]); };
    // Worked example: bytes E2 82 AC. The lead E2 gives length 3 with the second byte allowed from
    // 0x80 to 0xBF. 0x82 fits and 0xAC is a continuation byte, so the result is 3.
    const quint8 lead = byte(0);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    quint8 low = 0x80, high = 0xBF; // bounds of the second byte (no overlongs, no surrogates)
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the final else. They could only start
    // overlong forms or code points past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of at least A0, which rules out overlong forms. ED needs at most
        // 9F, which rules out surrogates. Likewise F0 needs at least 90 and F4 at most 8F.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the name counts as ill-formed. Its bytes are then escaped
    // one at a time, since a lone continuation byte also returns 0.
    if (available < length || byte(1) < low || byte(1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

// The name with every byte that is not part of well-formed UTF-8 written as "%XX"; nothing
// when the name is well-formed already.
std::optional<QByteArray> escapedName(const QByteArray &name)
{
    QByteArray escaped;
    bool changed = false;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length = utf8SequenceLength(name.constData() + i, name.size() - i);
        if (length == 0) {
            // A byte 0xFF becomes "%FF" and 0x9 would become "%09": two upper-case hex digits. A
            // '%' already in a name is valid UTF-8 and stays as it is.
            escaped += '%' + QByteArray::number(quint8(name[i]), 16).rightJustified(2, '0').toUpper();
            changed = true;
            ++i;
        } else {
            escaped += name.mid(i, length);
            i += length;
        }
    }
    return changed ? std::optional(escaped) : std::nullopt;
}

} // namespace

QStringList visibleEntryNames(const QString &directory)
{
    QStringList names;
    for (const QByteArray &name : visibleNativeNames(directory))
        names.append(QFile::decodeName(name));
    return names;
}

void renameUndecodableEntries(const QString &directory)
{
    const QByteArray folder = QFile::encodeName(directory) + '/';
    for (const QByteArray &name : visibleNativeNames(directory)) {
        // With RENAME_NOREPLACE, an entry whose escaped name is already taken keeps its old name
        // instead of replacing the other one. Names that are already well-formed are not touched.
        if (const auto escaped = escapedName(name))
            ::renameat2(AT_FDCWD, (folder + name).constData(), AT_FDCWD, (folder + *escaped).constData(),
                        RENAME_NOREPLACE);
    }
}

bool entryExists(const QString &path)
{
    struct stat info {};
    // lstat does not follow symlinks, so a link whose target is gone still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void removeEntry(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat is used so that a symlink to a folder is unlinked itself rather than followed and
    // emptied recursively.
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
    // rename replaces any file already at the destination. Across file systems it fails with
    // EXDEV, and that failure is thrown.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FileSystemError(QStringLiteral("Could not move “%1” to “%2”: %3.").arg(from, to, reason(errno)));
}

} // namespace lumora::FileSystem
