// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace lumora {

// The ids of the phone commands this computer has taken up, kept on disk for each relay room,
// so that a command is carried out once: also after a restart, and when the relay hands out
// an old copy of a command that is still marked pending. The newest `limit` ids are kept;
// a command leaves the pending list once it is answered, so only a few ever need to be
// remembered. Main thread only.
class HandledCommandLog final {
public:
    static constexpr qsizetype limit = 2000;

    // `directory` holds one file per room; made (0700) on the first write.
    explicit HandledCommandLog(QString directory);

    // The ids of this room, read from its file when the room changes; an unreadable file
    // counts as empty.
    void useRoom(const QString &roomID);
    // Unpaired: nothing is remembered in memory (the files stay).
    void forget();
    bool contains(const QUuid &id) const { return m_ids.contains(id); }
    // Writes the id to disk before it counts; throws FileSystemError when it cannot be written,
    // so that the caller does not act on a command it could not remember.
    void remember(const QUuid &id);

    QString fileForRoom(const QString &roomID) const;

private:
    QString m_directory;
    std::optional<QString> m_room;
    QList<QUuid> m_order; // oldest first
    QSet<QUuid> m_ids;
};

} // namespace lumora
