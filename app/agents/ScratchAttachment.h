// SPDX-License-Identifier: MIT
#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

namespace lumora {

// A file or folder handed to a quick task with its prompt. A managed copy is a file that
// the application made itself in "ImportedAttachments" and may delete again; anything else
// belongs to the user and is never touched.
struct ScratchAttachment {
    QUuid id;
    QString path; // absolute and standardised
    bool isManagedCopy = false;

    bool operator==(const ScratchAttachment &) const = default;

    // Whether the path names a folder (a missing path is not one).
    bool isDirectory() const;
    // Whether the file's type, judged from its name, is an image type (a missing "x.png"
    // counts as an image).
    bool isImage() const;

    // Standardised paths, later duplicates of a path dropped, order kept.
    static QList<ScratchAttachment> normalized(const QList<ScratchAttachment> &attachments);
    // The absolute path with "." and ".." components resolved (no symbolic links followed).
    static QString standardizedPath(const QString &path);

    QJsonObject toJson() const;
    static ScratchAttachment fromJson(const QJsonObject &object, const QString &path = {});
};

size_t qHash(const ScratchAttachment &attachment, size_t seed = 0) noexcept;

} // namespace lumora
