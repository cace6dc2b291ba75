// SPDX-License-Identifier: MIT
#pragma once

#include "common/ErrorLogEntry.h"
#include "common/FailedWriteRetry.h"

#include <QList>
#include <QObject>
#include <QUuid>

namespace lumora {

// The application's one record of failures the user does not otherwise see (or sees once in
// an alert): newest first, at most 100 after each record, kept in Errors/errors.json. Every
// change emits didChange() (the in-process "LumoraErrorLogDidChange"). A write that fails (a
// full disk) is tried again after a while (FailedWriteRetry) and at quit. Main thread only.
class ErrorLogManager final : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumEntries = 100;

    static ErrorLogManager &shared();

    const QList<ErrorLogEntry> &entries() const { return m_entries; }
    // The launch load assigns the stored list as it stands (no sorting, no cap, no write).
    void setEntries(const QList<ErrorLogEntry> &entries) { m_entries = entries; }

    // Adds an entry at the front. A title that is empty after trimming is dropped; an empty
    // detail becomes "No additional details were captured.". Never fails.
    void record(const QString &title, const QString &detail, const QString &source);
    void dismiss(const QUuid &id);
    void removeAllEntries();
    // At quit: writes the log once more when its last write failed (one attempt, so that a
    // disk that stays full does not hold the quit).
    void retryFailedWrite();

Q_SIGNALS:
    void didChange();

private:
    ErrorLogManager();
    void persistEntries();
    // Writes the entries; a failure schedules a retry.
    void writeEntries();

    QList<ErrorLogEntry> m_entries;
    FailedWriteRetry m_retry{[this] { writeEntries(); }};
};

} // namespace lumora
