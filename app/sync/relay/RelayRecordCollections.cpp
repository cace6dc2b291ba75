// SPDX-License-Identifier: MIT
// The record layer of the relay client: one sealed envelope per record, six collections.
#include "sync/relay/LumoraRelaySyncService.h"

#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/SyncCrypto.h"
#include "lumora/TextEquality.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "lumora/Async.h"

#include <algorithm>

namespace lumora {

namespace {

// Whole seconds since 1970, cut toward zero ("-1" for 1.5 s before).
QString metadataDate(const QDateTime &date)
{
    return QString::number(date.toMSecsSinceEpoch() / 1000);
}

template <typename Record>
struct Collection;

template <>
struct Collection<LumoraHost> {
    static QString name() { return QStringLiteral("hosts"); }
    static QJsonObject metadata(const LumoraHost &r)
    {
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
        return {{QStringLiteral("hostID"), uuidText(r.hostID)},
                {QStringLiteral("status"), rawValue(r.status)},
                {QStringLiteral("updatedAt"), metadataDate(r.updatedAt)}};
    }
};

} // namespace

template <typename Record>
QFuture<Record> LumoraRelaySyncService::saveRecord(const Record &record)
{
    return async::attempt([&]() {
        const QString id = uuidText(record.id);
        const QJsonObject metadata = Collection<Record>::metadata(record);
        const QByteArray box = encryptData(JsonCoding::encode(record.toJson()));
        const QJsonObject envelope = JsonWriter()
                                         .set(QStringLiteral("id"), id)
                                         .set(QStringLiteral("metadata"), metadata)
                                         .set(QStringLiteral("payload"), SyncCrypto::base64UrlEncode(box))
                                         .set(QStringLiteral("updatedAt"), QDateTime::currentDateTimeUtc())
                                         .object();
        const RelayRequest request =
            signedRequest("PUT", QStringLiteral("/records/") + Collection<Record>::name() + QLatin1Char('/') + id,
                          JsonCoding::encode(envelope), "application/json");
        // A 2xx reply that decodes is success; "ok" itself does not change the outcome.
        return async::andThen(decode(request), this, [record](const QJsonObject &reply) {
            JsonReader(reply).boolean(QStringLiteral("ok"));
            return record;
        });
    });
}

template <typename Record>
QFuture<QList<Record>> LumoraRelaySyncService::fetchRecords(std::function<bool(const Record &)> keep,
                                                            std::function<QDateTime(const Record &)> sortDate,
                                                            bool newestFirst, int limit)
{
    return async::attempt([&]() {
        const QString collection = Collection<Record>::name();
        const RelayRequest request = signedRequest("GET", QStringLiteral("/records/") + collection, {});
        return async::andThen(decode(request), this, [this, collection, keep, sortDate, newestFirst, limit](const QJsonObject &reply) {
            const JsonReader list(reply);
            const QJsonArray envelopes = list.array(QStringLiteral("records"));
            QList<Record> kept;
            for (qsizetype i = 0; i < envelopes.size(); ++i) {
                const QString path = QStringLiteral("records[%1]").arg(i);
                if (!envelopes.at(i).isObject())
                    throw DecodingError(path, QStringLiteral("Expected an object."));
                const JsonReader envelope(envelopes.at(i).toObject(), path);
                const QString id = envelope.string(QStringLiteral("id"));
                envelope.childObject(QStringLiteral("metadata"));
                envelope.date(QStringLiteral("updatedAt"));
                const QString payload = envelope.string(QStringLiteral("payload"));
                if (payload.isEmpty())
                    throw LumoraRelaySyncError::missingPayload(collection, id);
                const std::optional<QByteArray> box = SyncCrypto::base64UrlDecode(payload);
                if (!box)
                    throw LumoraRelaySyncError::unsupportedCrypto();
                const Record record = Record::fromJson(JsonCoding::decodeObject(decryptData(*box)));
                if (keep(record))
                    kept.append(record);
            }
            std::stable_sort(kept.begin(), kept.end(), [&](const Record &a, const Record &b) {
                return newestFirst ? sortDate(a) > sortDate(b) : sortDate(a) < sortDate(b);
            });
            if (kept.size() > limit)
                kept.resize(std::max(limit, 0));
            return kept;
        });
    });
}

QFuture<LumoraHost> LumoraRelaySyncService::saveHost(const LumoraHost &record)
{
    return saveRecord(record);
}

QFuture<LumoraPanelSession> LumoraRelaySyncService::savePanelSession(const LumoraPanelSession &record)
{
    return saveRecord(record);
}

QFuture<LumoraPanelEditCommand> LumoraRelaySyncService::savePanelEditCommand(const LumoraPanelEditCommand &record)
{
    return saveRecord(record);
}

QFuture<LumoraExternalEditorCommand>
LumoraRelaySyncService::saveExternalEditorCommand(const LumoraExternalEditorCommand &record)
{
    return saveRecord(record);
}

QFuture<LumoraQuickTaskCommand> LumoraRelaySyncService::saveQuickTaskCommand(const LumoraQuickTaskCommand &record)
{
    return saveRecord(record);
}

QFuture<LumoraQuickTaskSnapshot> LumoraRelaySyncService::saveQuickTaskSnapshot(const LumoraQuickTaskSnapshot &record)
{
    return saveRecord(record);
}

QFuture<QList<LumoraHost>> LumoraRelaySyncService::fetchActiveHosts(const QDateTime &now, int limit)
{
    return fetchRecords<LumoraHost>([now](const LumoraHost &r) { return r.expiresAt > now; },
                                    [](const LumoraHost &r) { return r.lastSeenAt; }, true, limit);
}

QFuture<QList<LumoraPanelSession>> LumoraRelaySyncService::fetchPanelSessions(const QUuid &hostID, const QDateTime &now,
                                                                             int limit)
{
    return fetchRecords<LumoraPanelSession>(
        [hostID, now](const LumoraPanelSession &r) {
            return r.hostID == hostID && r.state == LumoraPanelState::Editing && r.expiresAt > now;
        },
        [](const LumoraPanelSession &r) { return r.updatedAt; }, true, limit);
}

QFuture<QList<LumoraPanelEditCommand>> LumoraRelaySyncService::fetchPendingPanelEditCommands(const QUuid &hostID,
                                                                                           int limit)
{
    return fetchRecords<LumoraPanelEditCommand>(
        [hostID](const LumoraPanelEditCommand &r) {
            return r.hostID == hostID && r.state == LumoraPanelEditCommandState::Pending;
        },
        [](const LumoraPanelEditCommand &r) { return r.requestedAt; }, false, limit);
}

QFuture<QList<LumoraPanelEditCommand>>
LumoraRelaySyncService::fetchPanelEditCommands(const QUuid &hostID, const QString &sourceDeviceID, int limit)
{
    return fetchRecords<LumoraPanelEditCommand>(
        [hostID, sourceDeviceID](const LumoraPanelEditCommand &r) {
            return r.hostID == hostID && sameText(r.sourceDeviceID, sourceDeviceID);
        },
        [](const LumoraPanelEditCommand &r) { return r.updatedAt; }, true, limit);
}

QFuture<QList<LumoraExternalEditorCommand>>
LumoraRelaySyncService::fetchPendingExternalEditorCommands(const QUuid &hostID, int limit)
{
    return fetchRecords<LumoraExternalEditorCommand>(
        [hostID](const LumoraExternalEditorCommand &r) {
            return r.hostID == hostID && r.state == LumoraExternalEditorCommandState::Pending;
        },
        [](const LumoraExternalEditorCommand &r) { return r.requestedAt; }, false, limit);
}

QFuture<QList<LumoraExternalEditorCommand>>
LumoraRelaySyncService::fetchExternalEditorCommands(const QUuid &hostID, const QString &sourceDeviceID, int limit)
{
    return fetchRecords<LumoraExternalEditorCommand>(
        [hostID, sourceDeviceID](const LumoraExternalEditorCommand &r) {
            return r.hostID == hostID && sameText(r.sourceDeviceID, sourceDeviceID);
        },
        [](const LumoraExternalEditorCommand &r) { return r.updatedAt; }, true, limit);
}

QFuture<QList<LumoraQuickTaskCommand>> LumoraRelaySyncService::fetchPendingQuickTaskCommands(const QUuid &hostID,
                                                                                           int limit)
{
    return fetchRecords<LumoraQuickTaskCommand>(
        [hostID](const LumoraQuickTaskCommand &r) {
            return r.hostID == hostID && r.state == LumoraQuickTaskCommandState::Pending;
        },
        [](const LumoraQuickTaskCommand &r) { return r.requestedAt; }, false, limit);
}

QFuture<QList<LumoraQuickTaskSnapshot>> LumoraRelaySyncService::fetchQuickTaskSnapshots(const QUuid &hostID, int limit)
{
    return fetchRecords<LumoraQuickTaskSnapshot>([hostID](const LumoraQuickTaskSnapshot &r) { return r.hostID == hostID; },
                                                 [](const LumoraQuickTaskSnapshot &r) { return r.updatedAt; }, true,
                                                 limit);
}

} // namespace lumora
