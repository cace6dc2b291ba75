// SPDX-License-Identifier: MIT
#include "common/ErrorLogManager.h"

#include "common/CommonLog.h"
#include "common/ErrorLogStore.h"

#include "lumora/AtomicFile.h"
#include "lumora/JsonCoding.h"

#include <QJsonArray>

namespace lumora {

ErrorLogManager::ErrorLogManager()
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ErrorLogManager::writeEntries);
}

ErrorLogManager &ErrorLogManager::shared()
{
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
    m_entries.prepend(
        ErrorLogEntry{QUuid::createUuid(), trimmedTitle, trimmedDetail, source, QDateTime::currentDateTimeUtc()});
    if (m_entries.size() > maximumEntries)
        m_entries.resize(maximumEntries);
    persistEntries();
}

void ErrorLogManager::dismiss(const QUuid &id)
{
    const auto removed = m_entries.removeIf([&](const ErrorLogEntry &entry) { return entry.id == id; });
    if (removed == 0)
        return;
    persistEntries();
}

void ErrorLogManager::removeAllEntries()
{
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

bool ErrorLogManager::writeEntries()
{
    try {
        QJsonArray array;
        for (const ErrorLogEntry &entry : m_entries)
            array.append(entry.toJson());
        writeFileAtomically(ErrorLogStore::filePath(), JsonCoding::encode(QJsonValue(array)));
    } catch (const Error &error) {
        qCWarning(lcCommon, "The error log could not be saved: %s", error.what());
        m_writeFailed = true;
        if (!m_retryTimer.isActive()) {
            m_retryTimer.start(m_retryDelay);
            m_retryDelay = qMin(m_retryDelay * 2, retryLongestDelay);
        }
        return false;
    }
    m_writeFailed = false;
    m_retryTimer.stop();
    m_retryDelay = retryFirstDelay;
    return true;
}

void ErrorLogManager::retryFailedWrite()
{
    if (m_writeFailed)
        writeEntries();
}

} // namespace lumora
