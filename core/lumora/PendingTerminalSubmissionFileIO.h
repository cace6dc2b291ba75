// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/PendingTerminalSubmission.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace lumora {

// A folder of recovery records, one "<UUID>.json" file each. Failures are the
// FileSystemError, EncodingError or DecodingError of the step that failed.
namespace PendingTerminalSubmissionFileIO {

QString url(const QUuid &id, const QString &directory);
// Creates the folder if needed and replaces any record with the same id, atomically.
void write(const PendingTerminalSubmission &record, const QString &directory);
PendingTerminalSubmission read(const QUuid &id, const QString &directory);
// Every record, oldest createdAt first (ties in listing order); none when the folder is
// missing. One unreadable ".json" file fails the whole call.
QList<PendingTerminalSubmission> loadAll(const QString &directory);
// A missing file is no error.
void remove(const QUuid &id, const QString &directory);
// Deletes the delivered records beyond the `keep` most recently updated ones (all of them
// when keep is negative); pending and failed records are never pruned.
void pruneDelivered(qsizetype keep, const QString &directory);

} // namespace PendingTerminalSubmissionFileIO
} // namespace lumora
