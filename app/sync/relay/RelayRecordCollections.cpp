// SPDX-License-Identifier: MIT
// The record layer of the relay client: one sealed envelope per record, six collections.
#include "sync/relay/RelayRecordCollection.h"

#include "sync/relay/LumoraRelaySyncService.h"

#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/SyncCrypto.h"
#include "lumora/TextEquality.h"
#include "platform/secrets/SecretStore.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "lumora/Async.h"

#include <algorithm>

namespace lumora {

namespace {

// Whole seconds since 1970, cut toward zero ("-1" for 1.5 s before).
QString metadataDate(const QDateTime &date)
{
    // This is plain integer division, so 2999 ms gives "2"; the value goes into the metadata as
    // text, not as a JSON number.
    return QString::number(date.toMSecsSinceEpoch() / 1000);
}

// Declared only: each record type gets a specialization naming its collection (the path segment
// after /records/) and its metadata, and a type without one does not compile.
template <typename Record>
struct Collection;

template <>
struct Collection<LumoraHost> {
    static QString name() { return QStringLiteral("hosts"); }
    static QJsonObject metadata(const LumoraHost &r)
    {
        // Metadata rides in the envelope unsealed, beside the sealed payload; for hosts,
        // lastSeenAt is what goes under updatedAt.
        return {{QStringLiteral("hostID"), uuidText(r.id)},
                {QStringLiteral("deviceID"), r.deviceID},
                {QStringLiteral("updatedAt"), metadataDate(r.lastSeenAt)},
                {QStringLiteral("expiresAt"), metadataDate(r.expiresAt)}};
    }
};

template <>
struct Collection<LumoraPanelSession> {
    static QString name() { return QStringLiteral("panels"); }
    static QJsonObject metadata(const LumoraPanelSession &r)
    {
        // Sessions carry their state in the metadata, but fetchPanelSessions still filters on the
        // state read from the opened payload.
        return {{QStringLiteral("hostID"), uuidText(r.hostID)},
                {QStringLiteral("state"), rawValue(r.state)},
                {QStringLiteral("updatedAt"), metadataDate(r.updatedAt)},
                {QStringLiteral("expiresAt"), metadataDate(r.expiresAt)}};
    }
};

template <>
struct Collection<LumoraPanelEditCommand> {
    static QString name() { return QStringLiteral("panelEditCommands"); }
    static QJsonObject metadata(const LumoraPanelEditCommand &r)
    {
        // Only this collection's metadata has a panelID; both requestedAt and updatedAt are kept,
        // since the fetches sort on one or the other.
        return {{QStringLiteral("hostID"), uuidText(r.hostID)},
                {QStringLiteral("panelID"), uuidText(r.panelID)},
                {QStringLiteral("sourceDeviceID"), r.sourceDeviceID},
                {QStringLiteral("state"), rawValue(r.state)},
                {QStringLiteral("requestedAt"), metadataDate(r.requestedAt)},
                {QStringLiteral("updatedAt"), metadataDate(r.updatedAt)}};
    }
};

template <>
struct Collection<LumoraExternalEditorCommand> {
    static QString name() { return QStringLiteral("externalEditorCommands"); }
    static QJsonObject metadata(const LumoraExternalEditorCommand &r)
    {
        return {{QStringLiteral("hostID"), uuidText(r.hostID)},
                {QStringLiteral("sourceDeviceID"), r.sourceDeviceID},
                {QStringLiteral("state"), rawValue(r.state)},
                {QStringLiteral("requestedAt"), metadataDate(r.requestedAt)},
                {QStringLiteral("updatedAt"), metadataDate(r.updatedAt)}};
    }
};

template <>
struct Collection<LumoraQuickTaskCommand> {
    static QString name() { return QStringLiteral("quickTaskCommands"); }
    static QJsonObject metadata(const LumoraQuickTaskCommand &r)
    {
        return {{QStringLiteral("hostID"), uuidText(r.hostID)},
                {QStringLiteral("state"), rawValue(r.state)},
                {QStringLiteral("requestedAt"), metadataDate(r.requestedAt)},
                {QStringLiteral("updatedAt"), metadataDate(r.updatedAt)}};
    }
};

template <>
struct Collection<LumoraQuickTaskSnapshot> {
    static QString name() { return QStringLiteral("quickTaskSnapshots"); }
    static QJsonObject metadata(const LumoraQuickTaskSnapshot &r)
    {
        // Snapshots name a status rather than a state and carry no expiry time.
        return {{QStringLiteral("hostID"), uuidText(r.hostID)},
                {QStringLiteral("status"), rawValue(r.status)},
                {QStringLiteral("updatedAt"), metadataDate(r.updatedAt)}};
    }
};

} // namespace

// Turns one envelope's payload text into a record: base64url decoding, opening with the room's
// key, JSON parsing, then the record's own fromJson; the id is used only to name the record in
// errors.
template <typename Record>
Record RelayRecordCollection<Record>::open(const LumoraRelaySyncService &room, const QString &id,
                                           const QString &payload)
{
    const QString collection = Collection<Record>::name();
    // Which record failed is what lets someone find it on the relay: one bad record fails
    // every fetch of its collection until it is overwritten.
    try {
        // A payload that is not base64url is reported as unsupportedCrypto; that error is then
        // caught just below and rewrapped as unreadableRecord with its message.
        const std::optional<QByteArray> box = SyncCrypto::base64UrlDecode(payload);
        if (!box)
            throw LumoraRelaySyncError::unsupportedCrypto();
        return Record::fromJson(JsonCoding::decodeObject(room.decryptData(*box)));
    } catch (const SecretStoreError &) {
        // Rethrown unchanged, so the handlers below cannot wrap it as a record error.
        throw; // the keyring's failure is not the record's
    } catch (const LumoraRelaySyncError &error) {
        // Not being paired, or a bad pairing secret, is a problem of the room rather than of this
        // record, so these reach the caller as they are; every other relay error becomes
        // unreadableRecord.
        if (error.kind() == LumoraRelaySyncError::Kind::NotPaired
            || error.kind() == LumoraRelaySyncError::Kind::BadPairingURL)
            throw;
        throw LumoraRelaySyncError::unreadableRecord(collection, id, error.message());
    } catch (const std::exception &) {
        // Handlers are tried in order, so this one takes only what the two above did not; a throw
        // not derived from std::exception passes through unwrapped.
        throw LumoraRelaySyncError::unreadableRecord(collection, id, errorDescription(std::current_exception()));
    }
}

template <typename Record>
QFuture<Record> RelayRecordCollection<Record>::save(const Record &record)
{
    // attempt calls the step at once, so the [&] captures of record and this are used only while
    // this call runs; a throw from encryption or signing becomes a failed future.
    return async::attempt([&]() {
        const QString id = uuidText(record.id);
        const QJsonObject metadata = Collection<Record>::metadata(record);
        const QByteArray box = m_room.encryptData(JsonCoding::encode(record.toJson()));
        // The envelope's updatedAt is the time of writing, not any date of the record; the
        // record's own dates reach the relay only through the metadata and the sealed payload.
        const QJsonObject envelope = JsonWriter()
                                         .set(QStringLiteral("id"), id)
                                         .set(QStringLiteral("metadata"), metadata)
                                         .set(QStringLiteral("payload"), SyncCrypto::base64UrlEncode(box))
                                         .set(QStringLiteral("updatedAt"), QDateTime::currentDateTimeUtc())
                                         .object();
        // This is a PUT to /records/<collection>/<id>, so saving a record with the same id again
        // writes to the same path.
        const RelayRequest request = m_room.signedRequest(
            "PUT", QStringLiteral("/records/") + Collection<Record>::name() + QLatin1Char('/') + id,
            JsonCoding::encode(envelope), "application/json");
        // A 2xx reply that decodes is success; "ok" itself does not change the outcome.
        return async::whenSettled(m_room.decode(request), &m_room,
                                  [record, bytes = request.body.size()](const QFuture<QJsonObject> &done) {
            try {
                // valueOf rethrows whatever failure the decode holds; the boolean it reads is
                // discarded.
                JsonReader(async::valueOf(done)).boolean(QStringLiteral("ok"));
            } catch (const RelayTransportError &error) {
                // A relay that closes while the body is still going out is taken as refusing a
                // record of that size, e.g. recordRefused(300000) for a 300 000-byte envelope; any
                // other failure passes through.
                if (error.kind() == RelayTransportError::Kind::UploadCutShort)
                    throw LumoraRelaySyncError::recordRefused(bytes);
                throw;
            }
            // The caller gets back the record it passed in, not anything read from the reply.
            return record;
        });
    });
}

template <typename Record>
QFuture<QList<Record>> RelayRecordCollection<Record>::fetch(std::function<bool(const Record &)> keep,
                                                            std::function<QDateTime(const Record &)> sortDate,
                                                            RecordOrder order, int limit)
{
    // As in save, the step runs at once, so the [&] captures are used only during this call.
    return async::attempt([&]() {
        const QString collection = Collection<Record>::name();
        // The body is empty, so the GET carries none.
        const RelayRequest request = m_room.signedRequest("GET", QStringLiteral("/records/") + collection, {});
        LumoraRelaySyncService *room = &m_room; // this collection object is gone by the reply
        // The step captures the room pointer and copies of the filters, not this object.
        return async::andThen(m_room.decode(request), room,
                              [room, collection, keep, sortDate, order, limit](const QJsonObject &reply) {
            const JsonReader list(reply);
            const QJsonArray envelopes = list.array(QStringLiteral("records"));
            QList<Record> kept;
            for (qsizetype i = 0; i < envelopes.size(); ++i) {
                // Each envelope's position, such as records[3], names it in any DecodingError,
                // because its id is not yet known when the entry is checked.
                const QString path = QStringLiteral("records[%1]").arg(i);
                // A single entry that is not an object fails the whole fetch rather than being
                // skipped.
                if (!envelopes.at(i).isObject())
                    throw DecodingError(path, QStringLiteral("Expected an object."));
                const JsonReader envelope(envelopes.at(i).toObject(), path);
                const QString id = envelope.string(QStringLiteral("id"));
                // Read and discarded: only the reader's own checks on these two fields matter
                // here.
                envelope.childObject(QStringLiteral("metadata"));
                envelope.date(QStringLiteral("updatedAt"));
                const QString payload = envelope.string(QStringLiteral("payload"));
                // An empty payload is reported as missingPayload, separately from a payload that
                // fails to open.
                if (payload.isEmpty())
                    throw LumoraRelaySyncError::missingPayload(collection, id);
                // Records are opened before keep runs, so a record that the filter would drop
                // still fails the fetch if it does not open.
                const Record record = open(*room, id, payload);
                if (keep(record))
                    kept.append(record);
            }
            // The sort is stable, so records with equal dates keep the relay's order; NewestFirst
            // with dates 10:00, 12:00 and 11:00 gives 12:00, 11:00, 10:00.
            std::stable_sort(kept.begin(), kept.end(), [&](const Record &a, const Record &b) {
                return order == RecordOrder::NewestFirst ? sortDate(a) > sortDate(b) : sortDate(a) < sortDate(b);
            });
            // With 5 kept, a limit of 3 keeps the first 3, a limit of 0 or -2 leaves none, and a
            // limit of 5 or more changes nothing.
            if (kept.size() > limit)
                kept.resize(std::max(limit, 0));
            return kept;
        });
    });
}

// Each public save or fetch builds a temporary collection for its record type and returns that
// collection's future at once.
QFuture<LumoraHost> LumoraRelaySyncService::saveHost(const LumoraHost &record)
{
    return RelayRecordCollection<LumoraHost>(*this).save(record);
}

QFuture<LumoraPanelSession> LumoraRelaySyncService::savePanelSession(const LumoraPanelSession &record)
{
    return RelayRecordCollection<LumoraPanelSession>(*this).save(record);
}

QFuture<LumoraPanelEditCommand> LumoraRelaySyncService::savePanelEditCommand(const LumoraPanelEditCommand &record)
{
    return RelayRecordCollection<LumoraPanelEditCommand>(*this).save(record);
}

QFuture<LumoraExternalEditorCommand>
LumoraRelaySyncService::saveExternalEditorCommand(const LumoraExternalEditorCommand &record)
{
    return RelayRecordCollection<LumoraExternalEditorCommand>(*this).save(record);
}

QFuture<LumoraQuickTaskCommand> LumoraRelaySyncService::saveQuickTaskCommand(const LumoraQuickTaskCommand &record)
{
    return RelayRecordCollection<LumoraQuickTaskCommand>(*this).save(record);
}

QFuture<LumoraQuickTaskSnapshot> LumoraRelaySyncService::saveQuickTaskSnapshot(const LumoraQuickTaskSnapshot &record)
{
    return RelayRecordCollection<LumoraQuickTaskSnapshot>(*this).save(record);
}

// Only hosts whose expiresAt is strictly after now are kept, so one expiring exactly at now is
// dropped; the most recently seen come first.
QFuture<QList<LumoraHost>> LumoraRelaySyncService::fetchActiveHosts(const QDateTime &now, int limit)
{
    return RelayRecordCollection<LumoraHost>(*this).fetch([now](const LumoraHost &r) { return r.expiresAt > now; },
                                                          [](const LumoraHost &r) { return r.lastSeenAt; },
                                                          RecordOrder::NewestFirst, limit);
}

// Keeps sessions of this host that are still Editing and not expired, latest updatedAt first.
QFuture<QList<LumoraPanelSession>> LumoraRelaySyncService::fetchPanelSessions(const QUuid &hostID, const QDateTime &now,
                                                                              int limit)
{
    return RelayRecordCollection<LumoraPanelSession>(*this).fetch(
        [hostID, now](const LumoraPanelSession &r) {
        return r.hostID == hostID && r.state == LumoraPanelState::Editing && r.expiresAt > now;
        },
        [](const LumoraPanelSession &r) { return r.updatedAt; }, RecordOrder::NewestFirst, limit);
}

// Pending commands come oldest requestedAt first, in the order they were asked for.
QFuture<QList<LumoraPanelEditCommand>> LumoraRelaySyncService::fetchPendingPanelEditCommands(const QUuid &hostID,
                                                                                             int limit)
{
    return RelayRecordCollection<LumoraPanelEditCommand>(*this).fetch(
        [hostID](const LumoraPanelEditCommand &r) {
        return r.hostID == hostID && r.state == LumoraPanelEditCommandState::Pending;
        },
        [](const LumoraPanelEditCommand &r) { return r.requestedAt; }, RecordOrder::OldestFirst, limit);
}

// Keeps every state, for one host and one source device as sameText compares them, latest
// updatedAt first.
QFuture<QList<LumoraPanelEditCommand>>
LumoraRelaySyncService::fetchPanelEditCommands(const QUuid &hostID, const QString &sourceDeviceID, int limit)
{
    return RelayRecordCollection<LumoraPanelEditCommand>(*this).fetch(
        [hostID, sourceDeviceID](const LumoraPanelEditCommand &r) {
        return r.hostID == hostID && sameText(r.sourceDeviceID, sourceDeviceID);
        },
        [](const LumoraPanelEditCommand &r) { return r.updatedAt; }, RecordOrder::NewestFirst, limit);
}

QFuture<QList<LumoraExternalEditorCommand>>
LumoraRelaySyncService::fetchPendingExternalEditorCommands(const QUuid &hostID, int limit)
{
    return RelayRecordCollection<LumoraExternalEditorCommand>(*this).fetch(
        [hostID](const LumoraExternalEditorCommand &r) {
        return r.hostID == hostID && r.state == LumoraExternalEditorCommandState::Pending;
        },
        [](const LumoraExternalEditorCommand &r) { return r.requestedAt; }, RecordOrder::OldestFirst, limit);
}

QFuture<QList<LumoraExternalEditorCommand>>
LumoraRelaySyncService::fetchExternalEditorCommands(const QUuid &hostID, const QString &sourceDeviceID, int limit)
{
    return RelayRecordCollection<LumoraExternalEditorCommand>(*this).fetch(
        [hostID, sourceDeviceID](const LumoraExternalEditorCommand &r) {
        return r.hostID == hostID && sameText(r.sourceDeviceID, sourceDeviceID);
        },
        [](const LumoraExternalEditorCommand &r) { return r.updatedAt; }, RecordOrder::NewestFirst, limit);
}

// Keeps pending quick task commands of this host, oldest requestedAt first.
QFuture<QList<LumoraQuickTaskCommand>> LumoraRelaySyncService::fetchPendingQuickTaskCommands(const QUuid &hostID,
                                                                                             int limit)
{
    return RelayRecordCollection<LumoraQuickTaskCommand>(*this).fetch(
        [hostID](const LumoraQuickTaskCommand &r) {
        return r.hostID == hostID && r.state == LumoraQuickTaskCommandState::Pending;
        },
        [](const LumoraQuickTaskCommand &r) { return r.requestedAt; }, RecordOrder::OldestFirst, limit);
}

// Keeps every snapshot of this host whatever its status, latest updatedAt first.
QFuture<QList<LumoraQuickTaskSnapshot>> LumoraRelaySyncService::fetchQuickTaskSnapshots(const QUuid &hostID, int limit)
{
    return RelayRecordCollection<LumoraQuickTaskSnapshot>(*this).fetch(
        [hostID](const LumoraQuickTaskSnapshot &r) { return r.hostID == hostID; },
        [](const LumoraQuickTaskSnapshot &r) { return r.updatedAt; }, RecordOrder::NewestFirst, limit);
}

} // namespace lumora
