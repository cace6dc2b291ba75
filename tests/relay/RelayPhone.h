// SPDX-License-Identifier: MIT
#pragma once
// The phone of the coordinator's tests: a second relay client on the same room of an
// InMemoryRelay, paired through the host's link as a phone pairs from the QR code. It writes
// the phone's commands and uploads through that client (so they pass the relay's checks) and
// reads what the host wrote by opening the room's records with the room's key, at once and
// without a turn of the event loop (a test may read between two of the coordinator's steps).

#include "InMemoryRelay.h"

#include "lumora/UserDefaults.h"
#include "platform/secrets/InMemorySecretStore.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include <QJsonArray>

#include <map>
#include <memory>

namespace lumora::test {

class RelayPhone final {
public:
    static inline const QString defaultDevice = QStringLiteral("PHONE-SIMULATOR");

    // Its settings file goes into `directory`; its keyring is its own, in memory.
    RelayPhone(InMemoryRelay &relay, const QString &directory);
    ~RelayPhone();

    // Reads the pairing link; false (with a warning) when the client refuses it.
    bool pair(const QUrl &link);

    // The records of a collection as the phone opens them, in the relay's order.
    QJsonArray records(const QString &collection);
    QJsonObject record(const QString &collection, const QString &id);

    // Uploads a file sealed; its record name ("attachment-" + its id), empty on failure.
    QString upload(const QByteArray &contents);

    // Writes commands in their order and returns their ids (up to the first that fails). Each
    // entry has "kind" ("panel-edit", "external-editor" or "quick-task") and optionally "id",
    // "device" (another phone of the room: the command's sourceDeviceID) and "requestedAt"
    // (ISO 8601). A panel edit has "panel", "baseRevision", "baseText" (hashed as the phone
    // would), "text" and "sequence", and optionally "baseAttachmentIDs", "selection" (an
    // object, or null for none; a caret at 0 when left out), "flag" ("submit" or "cancel").
    // A quick task has "prompt". Panel edits and quick tasks may list "attachments": entries
    // with "filename" and optionally "recordName" (an uploaded file; its id follows from it),
    // "id", "displayName" and "isImage".
    QStringList write(const QJsonArray &commands);

private:
    LumoraRelaySyncService &device(const QString &deviceID);

    InMemoryRelay &m_relay;
    UserDefaults m_defaults;
    InMemorySecretStore m_keyring;
    std::map<QString, std::unique_ptr<LumoraRelaySyncService>> m_devices;
};

} // namespace lumora::test
