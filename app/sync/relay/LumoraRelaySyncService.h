// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraExternalEditorCommand.h"
#include "lumora/LumoraHost.h"
#include "lumora/LumoraPanelEditCommand.h"
#include "lumora/LumoraPanelSession.h"
#include "lumora/LumoraQuickTaskCommand.h"
#include "lumora/LumoraQuickTaskSnapshot.h"
#include "sync/relay/LumoraRelayHostIdentity.h"
#include "sync/relay/LumoraRelayPairingStore.h"
#include "sync/relay/RelayAttachments.h"
#include "sync/relay/RelayKeys.h"
#include "sync/relay/RelayTransport.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <functional>

namespace lumora {

// Whether a pairing is stored. `Unavailable` (with a reason) is for callers that know more.
struct LumoraRelayConnectionStatus {
    enum class Kind { Unavailable, Available, Unpaired };
    Kind kind = Kind::Unpaired;
    QString reason;
    bool operator==(const LumoraRelayConnectionStatus &) const = default;
};

// The one client of the relay service: rooms, signed room requests, sealed records and
// attachments, and the pairing link. It reads the current pairing (its secret from the
// keyring) and derives the room's keys once, and keeps them until the stored pairings change
// (through this client or an edit of the settings file), so a new selection or an unpairing
// still counts from the next operation. Asking the keyring for every request made a paired
// computer's memory grow without bound (libsecret keeps a little of every lookup).
//
// Main thread only. Asynchronous operations return a QFuture that resolves on the main
// thread; failures travel as exceptions:
//   LumoraRelaySyncError  the client's own (not paired, the relay's refusal text, ...)
//   RelayTransportError   no answer from the relay
//   DecodingError         a 2xx reply or a record that does not decode
//   SyncCrypto::CryptoError  a box that does not open
//   SecretStoreError      the keyring could not answer (never taken for "not paired")
// Synchronous operations throw the same types.
class LumoraRelaySyncService final : public QObject {
    Q_OBJECT
public:
    LumoraRelaySyncService(const QUrl &relayBaseURL, PairingDomain domain, RelayTransport &transport,
                           const QString &deviceID, QObject *parent = nullptr);

    QUrl relayBaseURL() const { return m_relayBaseURL; }
    QString deviceID() const { return m_deviceID; }

    // --- Pairings (the store, with this client's settings and keyring)
    LumoraRelayConnectionStatus connectionStatus() const;
    std::optional<LumoraRelayPairing> currentPairing() const;
    QList<LumoraRelayPairing> savedPairings() const;
    std::optional<LumoraRelayPairing> selectPairing(const QString &roomID);
    std::optional<LumoraRelayPairing> recordSelectedHost(const LumoraHost &host);
    std::optional<LumoraRelayPairing> recordSelectedHostUnavailable(const QDateTime &at);
    void unpair();

    // The stored pairing, or a new room created on the relay, stored and selected.
    QFuture<LumoraRelayPairing> ensurePairing(const LumoraRelayHostIdentity &identity);
    // "lumora://pair?relay=…&room=…&secret=…&host=…&name=…" for the current pairing
    // (creating a room first when none is stored).
    QFuture<QUrl> pairingURL(const LumoraRelayHostIdentity &identity);
    // Reads a pairing link and stores its pairing, selected (the phone's side).
    LumoraRelayPairing pair(const QUrl &link);

    // --- Records (each save returns its record once the relay took it)
    QFuture<LumoraHost> saveHost(const LumoraHost &record);
    QFuture<LumoraPanelSession> savePanelSession(const LumoraPanelSession &record);
    QFuture<LumoraPanelEditCommand> savePanelEditCommand(const LumoraPanelEditCommand &record);
    QFuture<LumoraExternalEditorCommand> saveExternalEditorCommand(const LumoraExternalEditorCommand &record);
    QFuture<LumoraQuickTaskCommand> saveQuickTaskCommand(const LumoraQuickTaskCommand &record);
    QFuture<LumoraQuickTaskSnapshot> saveQuickTaskSnapshot(const LumoraQuickTaskSnapshot &record);

    // Each fetch reads the whole collection, opens every record (one bad record fails the
    // fetch), then filters, sorts stably and keeps the first `limit`.
    QFuture<QList<LumoraHost>> fetchActiveHosts(const QDateTime &now, int limit);
    QFuture<QList<LumoraPanelSession>> fetchPanelSessions(const QUuid &hostID, const QDateTime &now, int limit);
    QFuture<QList<LumoraPanelEditCommand>> fetchPendingPanelEditCommands(const QUuid &hostID, int limit);
    QFuture<QList<LumoraPanelEditCommand>> fetchPanelEditCommands(const QUuid &hostID, const QString &sourceDeviceID,
                                                                  int limit);
    QFuture<QList<LumoraExternalEditorCommand>> fetchPendingExternalEditorCommands(const QUuid &hostID, int limit);
    QFuture<QList<LumoraExternalEditorCommand>> fetchExternalEditorCommands(const QUuid &hostID,
                                                                            const QString &sourceDeviceID, int limit);
    QFuture<QList<LumoraQuickTaskCommand>> fetchPendingQuickTaskCommands(const QUuid &hostID, int limit);
    QFuture<QList<LumoraQuickTaskSnapshot>> fetchQuickTaskSnapshots(const QUuid &hostID, int limit);

    // --- Attachments (RelayAttachments does the work; the panel id and time are not sent)
    QFuture<QString> saveAttachmentAsset(const QString &filePath, const QUuid &attachmentID, const QUuid &panelID,
                                         const QDateTime &updatedAt);
    QFuture<QString> fetchAttachmentAsset(const QString &recordName);
    static bool isValidAttachmentRecordName(const QString &recordName);
    static QString downloadedAttachmentsDirectory();
    static void discardDownloadedAttachment(const QString &path);

    // --- The frame (public for the tests and the relay's neighbours)
    // A ready request to the current pairing's room; throws notPaired / badPairingURL.
    RelayRequest signedRequest(const QByteArray &method, const QString &roomPath, const QByteArray &body,
                               const QByteArray &contentType = {}) const;
    QByteArray encryptData(const QByteArray &plaintext) const;
    QByteArray decryptData(const QByteArray &box) const;

    static RelayKeys keys(const QString &roomSecret) { return RelayKeys::derive(roomSecret); }
    // The signature of a room request: HMAC-SHA256 with the room's authKey over the lines
    // method (upper case), room path, timestamp, nonce, device id and the base64url SHA-256
    // of the body, joined by line feeds; in base64url.
    static QByteArray signature(const QByteArray &authKey, const QByteArray &method, const QString &roomPath,
                                const QByteArray &timestamp, const QByteArray &nonce, const QString &deviceID,
                                const QByteArray &body);
    // The path resolved against the base (it replaces any path, query or fragment of it).
    static QUrl apiURL(const QUrl &baseURL, const QString &path);
    // PairingLink::queryValue.
    static std::optional<QString> queryValue(const QString &name, const QUrl &url);
    // Whether a relay address may carry signed requests: https with a host.
    static bool isUsableRelayAddress(const QUrl &url);

    // Sends a request whose reply is JSON: 2xx → the decoded object; any other status → the
    // body's text as roomCreationRejected, or badServerResponse when there is none (both
    // keeping the status).
    QFuture<QJsonObject> decode(const RelayRequest &request);

private:
    // The current pairing and its keys, read once and kept until the stored pairings change.
    struct CurrentRoom {
        std::optional<LumoraRelayPairing> pairing;
        std::optional<RelayKeys> keys;
    };
    CurrentRoom &currentRoom() const;
    // The current pairing's keys; throws notPaired / badPairingURL.
    const RelayKeys &requireKeys() const;
    LumoraRelayPairing requirePairing() const;
    void forgetCurrentRoom() const;

    QUrl m_relayBaseURL;
    PairingDomain m_domain;
    RelayTransport &m_transport;
    QString m_deviceID;
    mutable std::optional<CurrentRoom> m_currentRoom;
    RelayAttachments m_attachments;
};

} // namespace lumora
