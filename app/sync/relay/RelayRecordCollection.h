// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>

namespace lumora {

class LumoraRelaySyncService;

enum class RecordOrder { NewestFirst, OldestFirst };

// One collection of records in the room, the same for all six kinds: a record is saved as an
// envelope (its id, the collection's plain metadata, the record's JSON sealed with the room's
// payload key, the time of writing) under its id; a fetch reads the whole collection, opens
// every record (the first that does not open fails the fetch, named by collection and id),
// keeps those that pass, sorts them stably by one date and keeps the first `limit`. The
// collection's name and metadata come from the record type. A short-lived view of the relay
// client: the futures answer on the client's thread, and nothing once the client is gone.
template <typename Record>
class RelayRecordCollection final {
public:
    explicit RelayRecordCollection(LumoraRelaySyncService &room) : m_room(room) {}

    // The record itself once the relay took it (a 2xx reply that decodes; "ok" aside).
    QFuture<Record> save(const Record &record);
    QFuture<QList<Record>> fetch(std::function<bool(const Record &)> keep,
                                 std::function<QDateTime(const Record &)> sortDate, RecordOrder order, int limit);

private:
    static Record open(const LumoraRelaySyncService &room, const QString &id, const QString &payload);

    LumoraRelaySyncService &m_room;
};

} // namespace lumora
