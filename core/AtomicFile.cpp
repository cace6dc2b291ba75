// SPDX-License-Identifier: MIT
#include "lumora/AtomicFile.h"

#include "lumora/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &bytes, Durability durability)
{
    // Written by hand rather than with QSaveFile, whose commit() can report success after
    // its final buffered write failed (a full disk), leaving an empty file in the old one's place.
    const QByteArray target = resolvedTarget(QFile::encodeName(path));
    TemporaryFile temporary(target, 0600);
    if (temporary.fd() < 0)
        throwWriteError(path, temporary.error());
    if (!writeAll(temporary.fd(), bytes) || (durability == Durability::Synced && ::fsync(temporary.fd()) != 0))
        throwWriteError(path, errno);
    if (const int error = temporary.commit(target))
        throwWriteError(path, error);
}

QByteArray readWholeFile(const QString &path)
{
    auto failure = [&path](const QString &why) {
        return FileSystemError(QStringLiteral("Could not read “%1”: %2.").arg(path, why));
    };
    // Non-blocking, so that a FIFO or a device in a watched folder cannot stop the reader;
    // what it is decides fstat on the opened file, not a check before opening it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw failure(reason(errno));
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw failure(reason(errno));
    if (!S_ISREG(info.st_mode))
        throw failure(S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file"));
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
