// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

namespace lumora {

// The typed settings store: one JSON object in "defaults.json" under
// $XDG_CONFIG_HOME/lumora. Values keep their JSON type; the file is written whole and
// atomically on every change. Use from the main thread.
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

    // Reads the file again (another process may have changed it).
    void reload();

Q_SIGNALS:
    void changed(const QString &key);

private:
    void save();

    QString m_path;
    QJsonObject m_values;
};

} // namespace lumora
