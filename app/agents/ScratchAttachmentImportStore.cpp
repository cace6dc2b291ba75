// SPDX-License-Identifier: MIT
#include "agents/ScratchAttachmentImportStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QMap>
#include <QMimeData>

namespace lumora::ScratchAttachmentImportStore {
namespace {

QMap<int, ReferenceCheck> &referenceChecks()
{
    // The registry is a single process-wide map from token to check. cleanup consults all of them.
    static QMap<int, ReferenceCheck> checks;
    return checks;
}

QString uniqueFilename(const QString &originalFilename)
{
    // The C locale keeps the stamp's digits and layout the same in every language.
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    // Six characters of a fresh UUID keep apart two imports made in the same second with the same
    // name.
    const QString random = uuidText(QUuid::createUuid()).left(6);
    // Only the last component: a name from elsewhere must not lead out of the folder.
    QString name = QFileInfo(originalFilename).fileName();
    // For example, "folder/" has an empty last component and becomes "Attachment".
    if (name.isEmpty())
        name = QStringLiteral("Attachment");
    return stamp + QLatin1Char(' ') + random + QLatin1Char(' ') + name;
}

std::optional<QByteArray> pngData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding, or one that produced no bytes, gives nothing rather than an empty file.
    if (!image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

bool liesInsideImportDirectory(const QString &path)
{
    const QString folder = QDir::cleanPath(importDirectory());
    const QString clean = ScratchAttachment::standardizedPath(path);
    // The path must lie strictly below the folder. The folder itself fails, and so does a sibling
    // such as "ImportedAttachmentsOld/x", because the test includes the slash.
    return clean.startsWith(folder + QLatin1Char('/')) && clean.size() > folder.size() + 1;
}

bool isStillReferenced(const QString &path)
{
    for (const ReferenceCheck &check : referenceChecks()) {
        // An empty check is skipped. A single check claiming the path is enough to keep the file.
        if (check && check(path))
            return true;
    }
    return false;
}

} // namespace

QString importDirectory()
{
    return QDir(FileStore::baseDirectory()).filePath(QStringLiteral("ImportedAttachments"));
}

std::optional<ScratchAttachment> importImage(const QMimeData *data)
{
    if (!data || !data->hasImage())
        return std::nullopt;
    const auto bytes = pngData(qvariant_cast<QImage>(data->imageData()));
    if (!bytes)
        return std::nullopt;
    // createDirectory and writeFileAtomically may throw, so no attachment is returned for a file
    // that was not written.
    FileStore::createDirectory(importDirectory());
    const QString path = QDir(importDirectory()).filePath(uniqueFilename(QStringLiteral("Pasted Image.png")));
    writeFileAtomically(path, *bytes);
    // Marked as a managed copy, so cleanup may delete it later.
    return ScratchAttachment{QUuid::createUuid(), ScratchAttachment::standardizedPath(path), true};
}

ScratchAttachment importRemoteFile(const QUuid &id, const QString &sourcePath, const QString &filename)
{
    FileStore::createDirectory(importDirectory());
    const QString target = QDir(importDirectory()).filePath(uniqueFilename(filename));
    QFile source(sourcePath);
    // QFile::copy fails when the target exists. The stamped name makes that unlikely, and a
    // failure throws with the reason given.
    if (!source.copy(target))
        throw FileSystemError(
            QStringLiteral("Could not copy “%1” to “%2”: %3.").arg(sourcePath, target, source.errorString()));
    return ScratchAttachment{id, ScratchAttachment::standardizedPath(target), true};
}

void cleanup(const QList<ScratchAttachment> &attachments)
{
    for (const ScratchAttachment &attachment : attachments) {
        // A file is deleted only when it is a managed copy, lies inside the import folder, and is
        // no longer referenced by any installed check.
        if (!attachment.isManagedCopy || !liesInsideImportDirectory(attachment.path)
            || isStillReferenced(attachment.path))
            continue;
        const QFileInfo info(attachment.path);
        // A symbolic link is removed as a link: the contents of the folder it leads to are left
        // alone.
        if (info.isDir() && !info.isSymLink())
            QDir(attachment.path).removeRecursively();
        else
            QFile::remove(attachment.path);
    }
}

int installReferenceCheck(ReferenceCheck check)
{
    static int nextToken = 0;
    // Tokens start at 1 and only increase, so a removed token is never given out again.
    const int token = ++nextToken;
    referenceChecks().insert(token, std::move(check));
    return token;
}

void removeReferenceCheck(int token)
{
    // Removing an unknown token does nothing.
    referenceChecks().remove(token);
}

} // namespace lumora::ScratchAttachmentImportStore
