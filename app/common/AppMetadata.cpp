// SPDX-License-Identifier: MIT
#include "common/AppMetadata.h"

#include "lumora/AppConstants.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace lumora::AppMetadata {

namespace {

// This is the table in use until setPackageDescription replaces it. Both version keys carry the
// same build-time LUMORA_VERSION text.
QVariantMap builtInDescription()
{
    const QString version = QStringLiteral(LUMORA_VERSION);
    return {
        {QStringLiteral("CFBundleDisplayName"), AppConstants::appName},
        {QStringLiteral("CFBundleName"), AppConstants::appName},
        {QStringLiteral("CFBundleIdentifier"), AppConstants::appBundleIdentifier},
        {QStringLiteral("CFBundleShortVersionString"), version},
        {QStringLiteral("CFBundleVersion"), version},
    };
}

QVariantMap &description()
{
    // The table is built on the first call. Every reader and setPackageDescription go through this
    // one reference, so a replacement is seen by all later lookups.
    static QVariantMap value = builtInDescription();
    return value;
}

QString processName()
{
    // The kernel's name for this process, as ps shows it.
    QFile comm(QStringLiteral("/proc/self/comm"));
    // If the file cannot be opened or holds only whitespace, the executable's file name is used
    // instead.
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

} // namespace

std::optional<QString> string(const QString &key)
{
    const QVariant value = description().value(key);
    // A missing key gives an invalid QVariant, which fails this check. A value stored as anything
    // other than text also counts as missing rather than being converted.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString displayName()
{
    // Each fallback is taken only when string() gives nullopt. Example: a display name of "  " is
    // blank, so CFBundleName is tried next.
    if (const auto name = string(QStringLiteral("CFBundleDisplayName")))
        return *name;
    if (const auto name = string(QStringLiteral("CFBundleName")))
        return *name;
    return processName();
}

QVariantMap packageDescription()
{
    return description();
}

void setPackageDescription(const QVariantMap &value)
{
    description() = value;
}

} // namespace lumora::AppMetadata
