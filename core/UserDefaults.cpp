// SPDX-License-Identifier: MIT
#include "lumora/UserDefaults.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cmath>
#include <map>
#include <memory>

namespace lumora {

UserDefaults::UserDefaults(const QString &filePath, QObject *parent) : QObject(parent), m_path(filePath)
{
    FileStore::makePrivate(QFileInfo(m_path).absolutePath());
    reload();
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
    m_values = {};
    if (!QFileInfo::exists(m_path))
        return;
    QJsonParseError error{};
    QJsonDocument document;
    try {
        document = QJsonDocument::fromJson(readWholeFile(m_path), &error);
    } catch (const FileSystemError &e) {
        qWarning("Lumora settings: %s", e.what());
        return;
    }
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Keep the user's file for inspection instead of overwriting it with the next change.
        const auto aside = moveAside(m_path);
        qWarning("Lumora settings: %s is not a JSON object; moved to %s", qPrintable(m_path),
                 qPrintable(aside.value_or(QStringLiteral("(could not move)"))));
        return;
    }
    m_values = document.object();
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
    if (m_values.value(key) == value && m_values.contains(key))
        return;
    m_values.insert(key, value);
    save();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
    Q_EMIT changed(key);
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

void UserDefaults::save()
{
    // A settings write that fails keeps the value for this run and says why; settings are
    // not worth stopping the application for.
    try {
        FileStore::createDirectory(QFileInfo(m_path).absolutePath());
        writeFileAtomically(m_path, QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    } catch (const Error &e) {
        qWarning("Lumora settings: %s", e.what());
    }
}

} // namespace lumora
