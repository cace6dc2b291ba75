// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace lumora {

// The two keys of a room, derived from its secret for each use and never stored.
struct RelayKeys {
    QByteArray authKey;       // HMAC-SHA256 key of signed room requests; the relay gets it once
    QByteArray encryptionKey; // AES-256-GCM key of records and attachments; never sent

    ~RelayKeys();

    // HKDF-SHA256 over the decoded secret with the protocol's salt and labels (documented in
    // docs/relay-protocol.md; the phone uses the same). Throws LumoraRelaySyncError
    // badPairingURL when the secret is not base64url.
    static RelayKeys derive(const QString &roomSecret);
};

namespace RelayProtocol {
inline const QByteArray keySalt = QByteArrayLiteral("lumora-relay-v1");              // 15 bytes
inline const QByteArray authKeyInfo = QByteArrayLiteral("auth");                     // 4 bytes
inline const QByteArray encryptionKeyInfo = QByteArrayLiteral("lumora-payload-key"); // 18 bytes
} // namespace RelayProtocol

} // namespace lumora
