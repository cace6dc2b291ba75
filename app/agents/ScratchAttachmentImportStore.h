// SPDX-License-Identifier: MIT
#pragma once

#include "agents/ScratchAttachment.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QMimeData;

namespace lumora {

// Managed copies of attachments: pasted images and files received from the phone, kept in
// "ImportedAttachments" under the data folder. Files the user attached from their own
// folders are never copied, moved or deleted. Main thread only.
namespace ScratchAttachmentImportStore {

QString importDirectory();

// Saves the image on the clipboard data as a PNG managed copy ("<stamp> <XXXXXX> Pasted
// Image.png"). Nothing (and no folder made) when the data holds no usable image; throws
// FileSystemError when the folder or the file cannot be written.
std::optional<ScratchAttachment> importImage(const QMimeData *data);

// Copies a received file into the import folder under a unique name built from `filename`
// (its last path component, "Attachment" when that is empty) and returns a managed
// attachment with the given identifier. The source stays. Throws FileSystemError.
ScratchAttachment importRemoteFile(const QUuid &id, const QString &sourcePath, const QString &filename);

// Deletes the managed copies in the list. A copy is deleted only when it lies inside the
// import folder and no quick-task session still refers to it; everything else is left
// alone. Failures are ignored.
void cleanup(const QList<ScratchAttachment> &attachments);

// The quick-task manager tells the store which paths its sessions still refer to, so that
// no owner (a composer, a dismissed session) deletes a copy another session still lists.
// Returns a token for clearing the check again.
using ReferenceCheck = std::function<bool(const QString &path)>;
int installReferenceCheck(ReferenceCheck check);
void removeReferenceCheck(int token);

} // namespace ScratchAttachmentImportStore
} // namespace lumora
