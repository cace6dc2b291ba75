// SPDX-License-Identifier: MIT
#include "sync/HandledCommandLog.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/SyncCrypto.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lumora {

HandledCommandLog::HandledCommandLog(QString directory) : m_directory(std::move(directory)) {}

// 32 hex digits of the SHA-256, so any room id gives a fixed-length file name made of hex
// characters only.
QString HandledCommandLog::fileForRoom(const QString &roomID) const
{
    // The room id comes from the relay: it names the file only through its hash.
    return m_directory + QStringLiteral("/") + QString::fromLatin1(SyncCrypto::sha256(roomID.toUtf8()).toHex().left(32))
        + QStringLiteral(".json");
}

void HandledCommandLog::useRoom(const QString &roomID)
{
    // The same room keeps what is already in memory; after forget() the room is cleared, so even
    // the same id is read from disk again.
    if (m_room == roomID)
        return;
    forget();
    m_room = roomID;
    const QString path = fileForRoom(roomID);
    if (!QFile::exists(path))
        return;
    try {
        const QJsonObject object = QJsonDocument::fromJson(readWholeFile(path)).object();
        // A file whose stored room differs from the requested one is ignored, leaving this room
        // empty.
        if (object.value(QStringLiteral("room")).toString() != roomID)
            return;
        for (const QJsonValue &value : object.value(QStringLiteral("ids")).toArray()) {
            const QUuid id(value.toString());
            // Null (unparseable) ids and repeated ids in the file are dropped, so m_order and
            // m_ids hold the same ids.
            if (!id.isNull() && !m_ids.contains(id)) {
                m_ids.insert(id);
                m_order.append(id);
            }
        }
    } catch (const std::exception &) {
        // Unreadable: starts empty and is written over by the next id.
    }
}

void HandledCommandLog::forget()
{
    m_room.reset();
    m_order.clear();
    m_ids.clear();
}

void HandledCommandLog::remember(const QUuid &id)
{
    // Without a room (unpaired), or for an id already known, nothing is written.
    if (!m_room || m_ids.contains(id))
        return;
    // Works on a copy so memory changes only after the file is written; if the write throws, the
    // id is not counted as remembered.
    QList<QUuid> order = m_order;
    order.append(id);
    // Keeps the newest `limit` ids: with 2000 already held, adding one drops the oldest.
    if (order.size() > limit)
        order.remove(0, order.size() - limit);
    QJsonArray ids;
    for (const QUuid &each : std::as_const(order))
        ids.append(uuidText(each));
    FileStore::createDirectory(m_directory);
    writeFileAtomically(fileForRoom(*m_room),
                        QJsonDocument(QJsonObject{{QStringLiteral("room"), *m_room}, {QStringLiteral("ids"), ids}})
                            .toJson(QJsonDocument::Compact));
    m_order = order;
    m_ids = QSet<QUuid>(order.cbegin(), order.cend());
}

} // namespace lumora
