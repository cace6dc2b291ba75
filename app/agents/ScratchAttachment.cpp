// SPDX-License-Identifier: MIT
#include "agents/ScratchAttachment.h"

#include "lumora/JsonCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

namespace lumora {

bool ScratchAttachment::isDirectory() const
{
    // QFileInfo follows a symbolic link, so a link to a folder counts as one.
    return QFileInfo(path).isDir();
}

bool ScratchAttachment::isImage() const
{
    // Judged by the name, as the file's type would be: a PNG renamed to "notes" is data.
    static const QMimeDatabase database;
    // MatchExtension looks only at the name, never at the contents, so the file does not need to
    // exist.
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // A name whose extension is unknown gets the default type, which is not treated as an image.
    if (!type.isValid() || type.isDefault())
        return false;
    if (type.name().startsWith(QLatin1String("image/")))
        return true;
    // A type derived from an image type also counts as an image.
    for (const QString &parent : type.allAncestors()) {
        if (parent.startsWith(QLatin1String("image/")))
            return true;
    }
    return false;
}

QString ScratchAttachment::standardizedPath(const QString &path)
{
    // An empty path stays empty instead of becoming the current folder.
    if (path.isEmpty())
        return path;
    // A relative path is resolved against the process's current working directory, so the result
    // depends on where the process runs from.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    return QDir::cleanPath(absolute);
}

QList<ScratchAttachment> ScratchAttachment::normalized(const QList<ScratchAttachment> &attachments)
{
    QList<ScratchAttachment> result;
    QSet<QString> taken;
    for (const ScratchAttachment &attachment : attachments) {
        const QString standardized = standardizedPath(attachment.path);
        // Duplicates are found by the standardised path: "a/./b" and "a/b" match. The first entry
        // wins and keeps its own id and managed-copy flag.
        if (taken.contains(standardized))
            continue;
        taken.insert(standardized);
        result.append({attachment.id, standardized, attachment.isManagedCopy});
    }
    return result;
}

QJsonObject ScratchAttachment::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("path"), path)
        .set(QStringLiteral("isManagedCopy"), isManagedCopy)
        .object();
}

ScratchAttachment ScratchAttachment::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    ScratchAttachment attachment;
    attachment.id = reader.uuid(QStringLiteral("id"));
    // The path is standardised on reading, so a relative or untidy stored path matches what
    // normalized produces.
    attachment.path = standardizedPath(reader.string(QStringLiteral("path")));
    // A missing flag counts as false, which makes the file the user's, never to be deleted.
    attachment.isManagedCopy = reader.optionalBoolean(QStringLiteral("isManagedCopy")).value_or(false);
    return attachment;
}

size_t qHash(const ScratchAttachment &attachment, size_t seed) noexcept
{
    // The hash covers the same three fields that operator== compares, so equal attachments hash
    // equally.
    return qHashMulti(seed, attachment.id, attachment.path, attachment.isManagedCopy);
}

} // namespace lumora
