// SPDX-License-Identifier: MIT
#include "shell/SingleInstance.h"

#include "platform/bus/SessionBus.h"

#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::SingleInstance {
namespace {

// Open for the rest of the process once the lock is ours.
int dataFolderLock = -1;

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The holder's note in the lock file: its process identifier.
QString holderOf(int descriptor)
{
    char note[32] = {};
    const ssize_t count = ::pread(descriptor, note, sizeof note - 1, 0);
    bool read = false;
    const qint64 pid = QByteArray(note, count > 0 ? int(count) : 0).trimmed().toLongLong(&read);
    return read && pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("another process");
}

} // namespace

Claim claim(const QString &busName)
{
    // Not QDBusConnection::sessionBus() first: without an address the D-Bus library would
    // start a private bus that no desktop and no lumora-edit sees.
    QDBusConnection bus = SessionBus::connection();
    if (!bus.isConnected() || !bus.interface())
        return Claim::NoSessionBus;
    const auto reply = bus.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return Claim::NoSessionBus;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::Owned : Claim::AlreadyRunning;
}

QString ownerDescription(const QString &busName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return QStringLiteral("no session bus");
    const auto pid = bus.interface()->servicePid(busName);
    if (!pid.isValid())
        return bus.interface()->serviceOwner(busName).value();
    return QStringLiteral("process %1").arg(pid.value());
}

DataFolderClaim claimDataFolder(QString *detail)
{
    const QString folder = FileStore::baseDirectory();
    try {
        FileStore::createDirectory(folder);
    } catch (const FileSystemError &error) {
        *detail = error.message();
        return DataFolderClaim::Unusable;
    }
    const QString path = folder + QStringLiteral("/.instance.lock");
    // The folder is the user's: whatever stands there instead of a file (a FIFO, a link to a
    // device) must neither hold the start nor be written through.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
    if (descriptor < 0) {
        *detail = QStringLiteral("“%1” could not be opened: %2").arg(path, systemMessage(errno));
        return DataFolderClaim::Unusable;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        *detail = QStringLiteral("“%1” is not a regular file").arg(path);
        return DataFolderClaim::Unusable;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const DataFolderClaim claim = error == EWOULDBLOCK ? DataFolderClaim::HeldByAnother : DataFolderClaim::Unusable;
        *detail = claim == DataFolderClaim::HeldByAnother
            ? holderOf(descriptor)
            : QStringLiteral("“%1” could not be locked: %2").arg(path, systemMessage(error));
        ::close(descriptor);
        return claim;
    }
    // For the message of a Lumora that gives way; the lock itself is what counts.
    const QByteArray note = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(descriptor, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(descriptor, note.constData(), size_t(note.size()), 0);
    }
    dataFolderLock = descriptor;
    return DataFolderClaim::Owned;
}

bool holdsDataFolder()
{
    return dataFolderLock >= 0;
}

} // namespace lumora::SingleInstance
