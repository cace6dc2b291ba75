// SPDX-License-Identifier: MIT
#include "common/ErrorLogManager.h"

#include "common/CommonLog.h"
#include "common/ErrorLogStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/JsonCoding.h"

#include <QJsonArray>

namespace lumora {

ErrorLogManager::ErrorLogManager() = default;

ErrorLogManager &ErrorLogManager::shared()
{
    // The instance is allocated once and never deleted, so no destructor runs for it at exit.
    static ErrorLogManager *instance = new ErrorLogManager;
    return *instance;
}

void ErrorLogManager::record(const QString &title, const QString &detail, const QString &source)
{
    const QString trimmedTitle = title.trimmed();
    if (trimmedTitle.isEmpty())
        return;
    QString trimmedDetail = detail.trimmed();
    if (trimmedDetail.isEmpty())
        trimmedDetail = QStringLiteral("No additional details were captured.");
    // Prepending keeps the list newest first, and resizing drops entries from the old end.
    // Example: with 100 entries, a new record makes 101, and the oldest one goes.
    m_entries.prepend(
        ErrorLogEntry{QUuid::createUuid(), trimmedTitle, trimmedDetail, source, QDateTime::currentDateTimeUtc()});
    if (m_entries.size() > maximumEntries)
        m_entries.resize(maximumEntries);
    persistEntries();
}

void ErrorLogManager::dismiss(const QUuid &id)
{
    const auto removed = m_entries.removeIf([&](const ErrorLogEntry &entry) { return entry.id == id; });
    // When no entry has this id, nothing is written and didChange() is not emitted.
    if (removed == 0)
        return;
    persistEntries();
}

void ErrorLogManager::removeAllEntries()
{
    // Clearing an already empty log writes nothing and emits no signal.
    if (m_entries.isEmpty())
        return;
    m_entries.clear();
    persistEntries();
}

void ErrorLogManager::persistEntries()
{
    // A failure here must not hide the change: the window and the menu follow didChange(),
    // and the next successful write (a change, a retry) brings the file up to date.
    writeEntries();
    Q_EMIT didChange();
}

void ErrorLogManager::writeEntries()
{
    try {
        // The whole list is encoded and replaces the file each time, in the list's newest-first
        // order.
        QJsonArray array;
        for (const ErrorLogEntry &entry : m_entries)
            array.append(entry.toJson());
        writeFileAtomically(ErrorLogStore::filePath(), JsonCoding::encode(QJsonValue(array)));
    } catch (const Error &error) {
        qCWarning(lcCommon, "The error log could not be saved: %s", error.what());
        // A failure arms the retry timer, while a success below stops any waiting retry and resets
        // its delay.
        m_retry.failed();
        return;
    }
    m_retry.succeeded();
}

void ErrorLogManager::retryFailedWrite()
{
    // A write is attempted only while a retry is waiting, that is, when the last write failed.
    if (m_retry.isPending())
        writeEntries();
}

} // namespace lumora
