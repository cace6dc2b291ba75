// SPDX-License-Identifier: MIT
#include "lumora/AtomicFile.h"

#include "lumora/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

namespace lumora {

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Could not write “%1”: %2.").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Could not write “%1”: %2.").arg(path, file.errorString()));
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Could not read “%1”: %2.").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Could not read “%1”: %2.").arg(path, file.errorString()));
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
