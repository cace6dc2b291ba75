// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/AtomicFile.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

class QFileSystemWatcher;

namespace lumora {

// The typed settings store: one JSON object in "defaults.json" under
// $XDG_CONFIG_HOME/lumora, which users may also edit by hand. Values keep their JSON type.
// A change is written over what the file holds at that moment (under a lock shared by every
// process), so it replaces only its own key and never loses another process's or the user's
// edit; a file that changed between that read and the rename is read and merged again. The
// store follows the file: an edit made elsewhere is read in and announced key by key through
// changed(). Use from the main thread.
//
// The file is the user's, so nothing is written over what could not be read: a file that
// cannot be read at all (another owner, not a regular file, too large) leaves the store on
// the values it has, and changes stay in memory until the file can be read again. A file that
// reads but does not parse may be an edit half saved; it is read again after recheckDelay and
// only set aside ("defaults.json.unreadable-<stamp>") when it stayed the same. Both are told
// once, on standard error and to the problem reporter.
class UserDefaults final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultRecheckDelay{3000};
    using ProblemReporter = std::function<void(const QString &title, const QString &detail)>;

    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    // A recheck delay of 0 sets a file that does not parse aside at once.
    UserDefaults(const QString &filePath, std::chrono::milliseconds recheckDelay, QObject *parent = nullptr);

    // The store of the current configuration folder (one instance per path, so a test that
    // points XDG_CONFIG_HOME elsewhere gets a fresh store).
    static UserDefaults &standard();
    static QString standardFilePath();

    QString filePath() const { return m_path; }

    bool contains(const QString &key) const;
    QJsonValue value(const QString &key) const; // Undefined when absent
    void setValue(const QString &key, const QJsonValue &value);
    void remove(const QString &key);

    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> number(const QString &key) const;

    // Reads the file again now and announces every key whose value changed. A file that is
    // not a JSON object (an edit in progress) leaves the values as they were.
    void reload();

    // Where the store tells of a file it could not read or has set aside (the application's
    // error log). What was found before a reporter was set is handed to it at once.
    void setProblemReporter(ProblemReporter reporter);
    // Changes that are not on disk yet, because the file could not be read or did not parse.
    bool hasUnwrittenChanges() const { return !m_unwritten.empty(); }

Q_SIGNALS:
    void changed(const QString &key);

private:
    struct Suspect {
        QByteArray bytes;
        FileVersion version;
        QElapsedTimer since;
    };
    struct FileContents;

    void change(const QString &key, const QJsonValue &value); // undefined removes the key
    void writeUnwritten();
    // Whether a file that does not parse has stayed as it is for the recheck delay; if not,
    // the recheck is scheduled.
    bool settledAsUnparsable(const FileContents &file);
    void recheck();
    void setAside(const FileContents &file);
    void noteUnreadable(const QString &reason);
    void report(const QString &title, const QString &detail);
    QJsonObject withUnwritten(QJsonObject values) const;
    void adopt(const QJsonObject &values);
    void watch();
    void scheduleReload();

    QString m_path;
    std::chrono::milliseconds m_recheckDelay;
    QJsonObject m_values;
    // Changes not yet written, in key order; an undefined value is a removal.
    std::map<QString, QJsonValue> m_unwritten;
    std::optional<Suspect> m_suspect;
    QTimer m_recheckTimer;
    bool m_unreadableReported = false;
    ProblemReporter m_reporter;
    QList<std::pair<QString, QString>> m_unreportedProblems;
    QFileSystemWatcher *m_watcher = nullptr;
    bool m_reloadScheduled = false;
};

} // namespace lumora
