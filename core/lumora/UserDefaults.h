// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

class QFileSystemWatcher;

namespace lumora {

// The typed settings store: one JSON object in "defaults.json" under
// $XDG_CONFIG_HOME/lumora, which users may also edit by hand. Values keep their JSON type.
// A change is written over what the file holds at that moment (under a lock shared by every
// process), so it replaces only its own key and never loses another process's or the user's
// edit. The store follows the file: an edit made elsewhere is read in and announced key by
// key through changed(). Use from the main thread.
class UserDefaults final : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);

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

Q_SIGNALS:
    void changed(const QString &key);

private:
    void change(const QString &key, const QJsonValue &value); // undefined removes the key
    void adopt(const QJsonObject &values);
    void watch();
    void scheduleReload();

    QString m_path;
    QJsonObject m_values;
    QFileSystemWatcher *m_watcher = nullptr;
    bool m_reloadScheduled = false;
};

} // namespace lumora
