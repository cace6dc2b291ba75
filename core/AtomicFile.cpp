// SPDX-License-Identifier: MIT
#include "lumora/AtomicFile.h"

#include "lumora/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct ClosedOnExit {
    int fd;
    ~ClosedOnExit() { ::close(fd); }
};

// Writes every byte at the descriptor's offset; false (with errno) at the first failed write.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// The file a symbolic link names, so that writing through the link keeps the link.
QByteArray resolvedTarget(const QByteArray &native)
{
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return native;
    char *real = ::realpath(native.constData(), nullptr);
    if (!real)
        return native;
    const QByteArray resolved(real);
    std::free(real);
    return resolved;
}

// A new, empty file beside the target under a hidden name; removed again unless committed.
class TemporaryFile {
public:
    TemporaryFile(const QByteArray &target, mode_t mode)
    {
        const qsizetype slash = target.lastIndexOf('/');
        const QByteArray folder = target.left(slash + 1);
        const QByteArray name = target.mid(slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray candidate =
                folder + '.' + name + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
            m_fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_fd >= 0) {
                m_path = candidate;
                return;
            }
            if (errno != EEXIST)
                break;
        }
        m_error = errno;
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int error() const { return m_error; }
    int fd() const { return m_fd; }

    // Closes the file and renames it over the target; 0, or the errno of the failed step.
    int commit(const QByteArray &target)
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return errno;
        if (::rename(m_path.constData(), target.constData()) != 0)
            return errno;
        m_path.clear();
        return 0;
    }

private:
    int m_fd = -1;
    int m_error = 0;
    QByteArray m_path;
};

[[noreturn]] void throwWriteError(const QString &path, int error)
{
    throw FileSystemError(QStringLiteral("Could not write “%1”: %2.").arg(path, reason(error)));
}

// Rewrites the file where it stands, so that every name and link keeps seeing it. The space is
// reserved before the first byte changes, so that a full disk leaves the old text whole.
void writeInPlace(const QString &path, const QByteArray &target, const QByteArray &bytes, const QString &why,
                  const std::function<void()> &beforeReplacing)
{
    bool touched = false;
    auto fail = [&](int error) {
        throw FileSystemError(QStringLiteral("Could not write “%1” in place (%2): %3.%4")
                                  .arg(path, why, reason(error),
                                       touched ? QStringLiteral(" The file may now be incomplete.") : QString()));
    };
    const int fd = ::open(target.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    const ClosedOnExit closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail(errno);
    if (beforeReplacing)
        beforeReplacing();
    const off_t oldSize = info.st_size;
    const off_t newSize = off_t(bytes.size());
    if (newSize > oldSize) {
        if (::ftruncate(fd, newSize) != 0)
            fail(errno);
        if (::fallocate(fd, 0, 0, newSize) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            const int error = errno;
            ::ftruncate(fd, oldSize); // what lay beyond the old end was only the reservation
            fail(error);
        }
    }
    touched = true;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n == 0 ? EIO : errno);
        done += n;
    }
    if ((newSize < oldSize && ::ftruncate(fd, newSize) != 0) || ::fsync(fd) != 0)
        fail(errno);
}

FileVersion versionOf(const struct stat &info)
{
    FileVersion version;
    version.exists = true;
    version.device = quint64(info.st_dev);
    version.inode = quint64(info.st_ino);
    version.mode = quint32(info.st_mode);
    version.size = qint64(info.st_size);
    version.modifiedNanoseconds = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    version.changedNanoseconds = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return version;
}

// Written by hand rather than with QSaveFile, whose commit() can report success after its final
// buffered write failed (a full disk), leaving an empty file in the old one's place. `stillWanted`
// is asked last, just before the rename; false abandons the write.
bool writeThroughTemporaryFile(const QString &path, const QByteArray &bytes, Durability durability,
                               const std::function<bool()> &stillWanted)
{
    const QByteArray target = resolvedTarget(QFile::encodeName(path));
    TemporaryFile temporary(target, 0600);
    if (temporary.fd() < 0)
        throwWriteError(path, temporary.error());
    if (!writeAll(temporary.fd(), bytes) || (durability == Durability::Synced && ::fsync(temporary.fd()) != 0))
        throwWriteError(path, errno);
    if (stillWanted && !stillWanted())
        return false;
    if (const int error = temporary.commit(target))
        throwWriteError(path, error);
    return true;
}

} // namespace

FileVersion fileVersion(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        return versionOf(info);
    FileVersion version;
    // Only a path where nothing is counts as missing; anything else is something unknown.
    version.exists = errno != ENOENT && errno != ENOTDIR;
    return version;
}

void writeFileAtomically(const QString &path, const QByteArray &bytes, Durability durability)
{
    writeThroughTemporaryFile(path, bytes, durability, {});
}

bool writeFileAtomicallyIfUnchanged(const QString &path, const QByteArray &bytes, const FileVersion &expected)
{
    return writeThroughTemporaryFile(path, bytes, Durability::Synced, [&] { return fileVersion(path) == expected; });
}

void writeUserFile(const QString &path, const QByteArray &bytes, const std::function<void()> &beforeReplacing)
{
    const QByteArray target = resolvedTarget(QFile::encodeName(path));
    struct stat info {};
    const bool exists = ::stat(target.constData(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode))
        throw FileSystemError(QStringLiteral("Could not write “%1”: it is not a regular file.").arg(path));
    // A new file (the old name given to another inode) would leave the other links with the
    // old text, and would belong to us rather than to the file's owner.
    QString inPlace;
    if (exists && info.st_nlink > 1)
        inPlace = QStringLiteral("it has other hard links");
    else if (exists && info.st_uid != ::geteuid())
        inPlace = QStringLiteral("it belongs to another user");
    if (inPlace.isEmpty()) {
        // A file that did not exist gets the usual mode (0666 less the umask).
        TemporaryFile temporary(target, exists ? 0600 : 0666);
        if (temporary.fd() < 0) {
            const int error = temporary.error();
            if (!exists || (error != EACCES && error != EPERM && error != ENAMETOOLONG))
                throwWriteError(path, error);
            inPlace = QStringLiteral("its folder takes no new files");
        } else if (exists
                   && (::fchmod(temporary.fd(), info.st_mode & 07777) != 0
                       || (info.st_gid != ::getegid() && ::fchown(temporary.fd(), uid_t(-1), info.st_gid) != 0))) {
            inPlace = QStringLiteral("its group could not be kept otherwise");
        } else {
            if (!writeAll(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0)
                throwWriteError(path, errno);
            if (beforeReplacing)
                beforeReplacing();
            if (const int error = temporary.commit(target))
                throwWriteError(path, error);
            return;
        }
    }
    writeInPlace(path, target, bytes, inPlace, beforeReplacing);
}

QByteArray readWholeFile(const QString &path, FileVersion *version)
{
    auto failure = [&path](const QString &why) {
        return FileSystemError(QStringLiteral("Could not read “%1”: %2.").arg(path, why));
    };
    // Non-blocking, so that a FIFO or a device in a watched folder cannot stop the reader;
    // what it is decides fstat on the opened file, not a check before opening it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw failure(reason(errno));
    const ClosedOnExit closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw failure(reason(errno));
    if (version)
        *version = versionOf(info);
    if (!S_ISREG(info.st_mode))
        throw failure(S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder")
                                            : QStringLiteral("it is not a regular file"));
    const QString tooLarge = QStringLiteral("it is larger than %1 MB").arg(maximumReadableFileSize / (1024 * 1024));
    if (info.st_size > maximumReadableFileSize)
        throw failure(tooLarge);
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size) + 1); // one more, to see a file that grew meanwhile
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maximumReadableFileSize)
                throw failure(tooLarge);
            bytes.resize(qMin<qsizetype>(bytes.size() * 2, maximumReadableFileSize + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw failure(reason(errno));
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > maximumReadableFileSize)
        throw failure(tooLarge);
    bytes.truncate(filled);
    return bytes;
}

std::optional<QString> moveAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString target = path + QStringLiteral(".unreadable-") + stamp;
    if (!QFile::rename(path, target))
        return std::nullopt;
    return target;
}

} // namespace lumora
