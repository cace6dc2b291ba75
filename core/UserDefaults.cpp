// SPDX-License-Identifier: MIT
#include "lumora/UserDefaults.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace lumora {
namespace {

enum class Unreadable { MoveAside, Ignore };

// What the file holds now: an empty object when there is no file; nothing when it cannot be
// read or is not a JSON object (then, if asked, it is moved aside so that the next write does
// not replace what the user had).
std::optional<QJsonObject> readObject(const QString &path, Unreadable unreadable)
{
    if (!QFileInfo::exists(path))
        return QJsonObject();
    QJsonParseError error{};
    QJsonDocument document;
    try {
        document = QJsonDocument::fromJson(readWholeFile(path), &error);
    } catch (const FileSystemError &e) {
        qWarning("Lumora settings: %s", e.what());
        return std::nullopt;
    }
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    if (unreadable == Unreadable::MoveAside) {
        const auto aside = moveAside(path);
        qWarning("Lumora settings: %s is not a JSON object; moved to %s", qPrintable(path),
                 qPrintable(aside.value_or(QStringLiteral("(could not move)"))));
    } else {
        qWarning("Lumora settings: %s is not a JSON object; keeping the settings read before", qPrintable(path));
    }
    return std::nullopt;
}

// Holds an exclusive lock shared by every process that writes the file; a read-modify-write
// under it cannot lose another process's key. The lock is a file of its own because the
// settings file itself is replaced on every write.
class WriteLock {
public:
    explicit WriteLock(const QString &settingsPath)
    {
        const QFileInfo info(settingsPath);
        const QByteArray lockPath =
            QFile::encodeName(QDir(info.absolutePath()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".lock")));
        m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw FileSystemError(QStringLiteral("Could not lock the settings: %1.").arg(QString::fromLocal8Bit(std::strerror(errno))));
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~WriteLock() { ::close(m_fd); } // closing releases the lock
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;

private:
    int m_fd = -1;
};

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent) : QObject(parent), m_path(filePath)
{
    FileStore::makePrivate(QFileInfo(m_path).absolutePath());
    m_values = readObject(m_path, Unreadable::MoveAside).value_or(QJsonObject());
    watch();
}

QString UserDefaults::standardFilePath()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (root.isEmpty())
        root = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(root).filePath(QStringLiteral("lumora/defaults.json"));
}

UserDefaults &UserDefaults::standard()
{
    static std::map<QString, std::unique_ptr<UserDefaults>> stores;
    auto &slot = stores[standardFilePath()];
    if (!slot)
        slot = std::make_unique<UserDefaults>(standardFilePath());
    return *slot;
}

void UserDefaults::reload()
{
    m_reloadScheduled = false;
    if (const auto values = readObject(m_path, Unreadable::Ignore))
        adopt(*values);
    watch();
}

void UserDefaults::adopt(const QJsonObject &values)
{
    QStringList keys = m_values.keys() + values.keys();
    keys.removeDuplicates();
    QStringList differing;
    for (const QString &key : std::as_const(keys)) {
        if (m_values.contains(key) != values.contains(key) || m_values.value(key) != values.value(key))
            differing.append(key);
    }
    m_values = values;
    differing.sort();
    for (const QString &key : std::as_const(differing))
        Q_EMIT changed(key);
}

void UserDefaults::watch()
{
    // The folder tells of a file replaced by a rename (as every writer here does); the file
    // itself of an editor that rewrites it in place. A replaced file drops out of the watch.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &UserDefaults::scheduleReload);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &UserDefaults::scheduleReload);
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_watcher->directories().contains(folder) && QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
    if (!m_watcher->files().contains(m_path) && QFileInfo(m_path).isFile())
        m_watcher->addPath(m_path);
}

void UserDefaults::scheduleReload()
{
    // One read for a burst of notices (a write creates, fills and renames a temporary file).
    if (m_reloadScheduled)
        return;
    m_reloadScheduled = true;
    QTimer::singleShot(0, this, &UserDefaults::reload);
}

bool UserDefaults::contains(const QString &key) const
{
    return m_values.contains(key);
}

QJsonValue UserDefaults::value(const QString &key) const
{
    return m_values.value(key);
}

void UserDefaults::setValue(const QString &key, const QJsonValue &value)
{
    if (value.isUndefined()) {
        remove(key);
        return;
    }
    if (m_values.contains(key) && m_values.value(key) == value)
        return;
    change(key, value);
}

void UserDefaults::remove(const QString &key)
{
    if (!m_values.contains(key))
        return;
    change(key, QJsonValue::Undefined);
}

void UserDefaults::change(const QString &key, const QJsonValue &value)
{
    // Written over the file as it is now, so that only this key changes there. A file that
    // cannot be read is moved aside and the values read before stand in for it. A write that
    // fails keeps the value for this run and says why; settings are not worth stopping the
    // application for.
    QJsonObject values = m_values;
    try {
        FileStore::createDirectory(QFileInfo(m_path).absolutePath());
        const WriteLock lock(m_path);
        values = readObject(m_path, Unreadable::MoveAside).value_or(m_values);
        if (value.isUndefined())
            values.remove(key);
        else
            values.insert(key, value);
        writeFileAtomically(m_path, QJsonDocument(values).toJson(QJsonDocument::Indented));
    } catch (const Error &e) {
        qWarning("Lumora settings: %s", e.what());
        if (value.isUndefined())
            values.remove(key);
        else
            values.insert(key, value);
    }
    adopt(values);
    watch();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QJsonValue v = value(key);
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QJsonValue v = value(key);
    return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isDouble() || std::trunc(v.toDouble()) != v.toDouble())
        return std::nullopt;
    return v.toInteger();
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    const QJsonValue v = value(key);
    return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt;
}

} // namespace lumora
