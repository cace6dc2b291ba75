// SPDX-License-Identifier: MIT
#include "windows/DebugWindowFrameAnswer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::DebugWindowFrameAnswer {

bool isAcceptedPath(const QString &responsePath)
{
    // Exactly 36 hex digits and hyphens must sit between the fixed prefix and .json; QUuid parsing
    // below then checks their layout.
    static const QRegularExpression name(QStringLiteral("^lumora-window-frame-([0-9A-Fa-f-]{36})\\.json$"));
    const QFileInfo info(responsePath);
    // Relative paths are refused, and so is any path that cleaning would change, such as one with
    // ".." or a doubled slash.
    if (!info.isAbsolute() || QDir::cleanPath(responsePath) != responsePath)
        return false;
    const QRegularExpressionMatch match = name.match(info.fileName());
    if (!match.hasMatch() || QUuid::fromString(match.captured(1)).isNull())
        return false;
    // The file must sit directly in the temporary folder, not in a folder below it.
    return QDir::cleanPath(info.path()) == QDir::cleanPath(QDir::tempPath());
}

std::optional<WrittenAnswer> write(const QString &responsePath, const QByteArray &bytes)
{
    if (!isAcceptedPath(responsePath))
        return std::nullopt;
    const QByteArray target = QFile::encodeName(responsePath);
    // Written under a private name first and then linked to the answer's name: link() never
    // replaces an existing file nor follows a link standing there, and the reader never sees
    // half an answer.
    QByteArray temporary = target + ".XXXXXX";
    // mkostemp replaces the XXXXXX and creates the file exclusively, so it never opens a file or
    // link already there.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Device and inode come from the descriptor before writing; link keeps the same inode, so
    // withdraw can recognise the answer by them.
    struct stat file {};
    bool written = ::fstat(fd, &file) == 0;
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    written = ::close(fd) == 0 && written;
    // link fails if anything, a file or a symbolic link, already has the answer's name; the
    // private name is removed either way.
    const bool linked = written && ::link(temporary.constData(), target.constData()) == 0;
    ::unlink(temporary.constData());
    if (!linked)
        return std::nullopt;
    return WrittenAnswer{responsePath, file.st_dev, file.st_ino};
}

void withdraw(const WrittenAnswer &answer)
{
    const QByteArray path = QFile::encodeName(answer.path);
    struct stat file {};
    // lstat does not follow a link standing at the name, so only the very file written is removed.
    if (::lstat(path.constData(), &file) == 0 && file.st_dev == answer.device && file.st_ino == answer.inode)
        ::unlink(path.constData());
}

} // namespace lumora::DebugWindowFrameAnswer
