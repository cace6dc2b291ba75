// SPDX-License-Identifier: MIT
#include "lumora/UserDefaults.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonParseError>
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

constexpr int mergeAttempts = 5;

} // namespace

// The file as it is now: nothing there, an object, something that cannot be read, or bytes
// that do not parse.
struct UserDefaults::FileContents {
    enum class Kind { Missing, Object, Unreadable, Unparsable } kind = Kind::Missing;
    QJsonObject values;
    QString reason;
    QByteArray bytes;
    FileVersion version;

    static FileContents read(const QString &path)
    {
        FileContents file;
        file.version = fileVersion(path);
        if (!file.version.exists)
            return file;
        try {
            file.bytes = readWholeFile(path, &file.version);
        } catch (const FileSystemError &e) {
            file.kind = Kind::Unreadable;
            file.reason = e.message();
            return file;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            file.kind = Kind::Object;
            file.values = document.object();
        } else {
            file.kind = Kind::Unparsable;
            file.reason =
                error.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object") : error.errorString();
        }
        return file;
    }
};

namespace {

// Holds an exclusive lock shared by every process that writes the file; a read-modify-write
// under it cannot lose another process's key. The lock is a file of its own because the
// settings file itself is replaced on every write.
class WriteLock {
public:
    explicit WriteLock(const QString &settingsPath)
    {
        const QFileInfo info(settingsPath);
        const QByteArray lockPath = QFile::encodeName(
            QDir(info.absolutePath()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".lock")));
        m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw FileSystemError(
                QStringLiteral("Could not lock the settings: %1.").arg(QString::fromLocal8Bit(std::strerror(errno))));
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

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : UserDefaults(filePath, defaultRecheckDelay, parent)
{
}

UserDefaults::UserDefaults(const QString &filePath, std::chrono::milliseconds recheckDelay, QObject *parent)
    : QObject(parent), m_path(filePath), m_recheckDelay(recheckDelay)
{
    m_recheckTimer.setSingleShot(true);
    connect(&m_recheckTimer, &QTimer::timeout, this, &UserDefaults::recheck);
    FileStore::makePrivate(QFileInfo(m_path).absolutePath());
    const FileContents file = FileContents::read(m_path);
    switch (file.kind) {
    case FileContents::Kind::Missing: break;
    case FileContents::Kind::Object: m_values = file.values; break;
    case FileContents::Kind::Unreadable: noteUnreadable(file.reason); break;
    case FileContents::Kind::Unparsable:
        if (settledAsUnparsable(file))
            setAside(file);
        break;
    }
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
    const FileContents file = FileContents::read(m_path);
    switch (file.kind) {
    case FileContents::Kind::Missing:
    case FileContents::Kind::Object:
        m_unreadableReported = false;
        m_suspect.reset();
        m_recheckTimer.stop();
        adopt(withUnwritten(file.values));
        // Changes held back while the file could not be read or did not parse go in now.
        if (!m_unwritten.empty())
            writeUnwritten();
        break;
    case FileContents::Kind::Unreadable: noteUnreadable(file.reason); break;
    case FileContents::Kind::Unparsable:
        // An edit in progress: the values stay; one that stays like this is set aside.
        if ((m_suspect || !m_unwritten.empty()) && settledAsUnparsable(file))
            recheck();
        break;
    }
    watch();
}

void UserDefaults::setProblemReporter(ProblemReporter reporter)
{
    m_reporter = std::move(reporter);
    if (!m_reporter)
        return;
    for (const auto &[title, detail] : std::exchange(m_unreportedProblems, {}))
        m_reporter(title, detail);
}

void UserDefaults::report(const QString &title, const QString &detail)
{
    qWarning("Lumora settings: %s", qPrintable(detail));
    if (m_reporter)
        m_reporter(title, detail);
    else
        m_unreportedProblems.append({title, detail});
}

void UserDefaults::noteUnreadable(const QString &reason)
{
    if (m_unreadableReported)
        return;
    m_unreadableReported = true;
    report(QStringLiteral("The settings could not be read."),
           QStringLiteral("%1 Lumora goes on with the settings it has and writes none until “%2” can be read again.")
               .arg(reason, m_path));
}

bool UserDefaults::settledAsUnparsable(const FileContents &file)
{
    if (m_recheckDelay.count() <= 0)
        return true;
    if (m_suspect && m_suspect->bytes == file.bytes && m_suspect->version == file.version
        && m_suspect->since.hasExpired(m_recheckDelay.count()))
        return true;
    // New or changed since the last look: it gets the whole delay again.
    if (!m_suspect || m_suspect->bytes != file.bytes || m_suspect->version != file.version) {
        m_suspect = Suspect{file.bytes, file.version, {}};
        m_suspect->since.start();
        m_recheckTimer.start(m_recheckDelay);
    } else if (!m_recheckTimer.isActive()) {
        m_recheckTimer.start(
            qMax(m_recheckDelay - std::chrono::milliseconds(m_suspect->since.elapsed()), std::chrono::milliseconds(0)));
    }
    return false;
}

void UserDefaults::recheck()
{
    if (!m_unwritten.empty()) {
        writeUnwritten();
        return;
    }
    const FileContents file = FileContents::read(m_path);
    if (file.kind != FileContents::Kind::Unparsable) {
        m_suspect.reset();
        reload();
    } else if (settledAsUnparsable(file)) {
        setAside(file);
    }
}

void UserDefaults::setAside(const FileContents &file)
{
    m_suspect.reset();
    m_recheckTimer.stop();
    const auto aside = moveAside(m_path);
    report(QStringLiteral("The settings file was set aside."),
           aside
               ? QStringLiteral(
                     "“%1” could not be read (%2) and was kept as “%3”; Lumora goes on with the settings it had.")
                     .arg(m_path, file.reason, *aside)
               : QStringLiteral("“%1” could not be read (%2) and could not be moved aside.").arg(m_path, file.reason));
}

QJsonObject UserDefaults::withUnwritten(QJsonObject values) const
{
    for (const auto &[key, value] : m_unwritten) {
        if (value.isUndefined())
            values.remove(key);
        else
            values.insert(key, value);
    }
    return values;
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
    // A file that cannot be read cannot be watched either; the folder tells when it changes.
    if (!m_watcher->files().contains(m_path) && QFileInfo(m_path).isFile() && QFileInfo(m_path).isReadable())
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
    m_unwritten[key] = value;
    adopt(withUnwritten(m_values));
    writeUnwritten();
}

void UserDefaults::writeUnwritten()
{
    // Written over the file as it is now, so that only these keys change there. What cannot
    // be written now stays unwritten and goes in with the next write; settings are not worth
    // stopping the application for.
    try {
        FileStore::createDirectory(QFileInfo(m_path).absolutePath());
        const WriteLock lock(m_path);
        for (int attempt = 0; attempt < mergeAttempts; ++attempt) {
            const FileContents file = FileContents::read(m_path);
            QJsonObject base = file.values;
            FileVersion expected = file.version;
            if (file.kind == FileContents::Kind::Unreadable) {
                noteUnreadable(file.reason);
                return;
            }
            if (file.kind == FileContents::Kind::Unparsable) {
                if (!settledAsUnparsable(file))
                    return;
                setAside(file);
                base = m_values; // the values read before stand in for the file set aside
                expected = fileVersion(m_path);
                if (expected.exists)
                    continue; // a new file came meanwhile: merge with that
            }
            m_unreadableReported = false;
            const QJsonObject merged = withUnwritten(base);
            // A file changed since it was read (an editor's save) is read and merged again.
            if (writeFileAtomicallyIfUnchanged(m_path, QJsonDocument(merged).toJson(QJsonDocument::Indented),
                                               expected)) {
                m_unwritten.clear();
                m_suspect.reset();
                m_recheckTimer.stop();
                adopt(merged);
                watch();
                return;
            }
        }
        // Changing under every attempt: another look after the delay.
        m_recheckTimer.start(qMax(m_recheckDelay, std::chrono::milliseconds(100)));
    } catch (const Error &e) {
        qWarning("Lumora settings: %s", e.what());
    }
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
