// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/LumoraRelayPairing.h"

#include <QList>

#include <optional>

namespace lumora {

class SecretStore;
class UserDefaults;

// Where the pairings live: the records in the settings, the room secrets in the keyring.
struct PairingDomain {
    UserDefaults &defaults;
    SecretStore &secrets;
};

// The stored pairings and the choice of the selected one. Settings keys:
// "LumoraRelayPairings" (every pairing, display order), "LumoraRelaySelectedPairingRoomID"
// and "LumoraRelayPairing" (the selected pairing alone, read when the list gives nothing).
// Room secrets are kept only in the keyring, one item per room id.
//
// A keyring that cannot answer is an error (SecretStoreError) from every operation, reads
// included: it is never taken for "no pairing", and nothing is written over pairings whose
// secrets could not be read. A record whose keyring item is simply absent is left out.
namespace LumoraRelayPairingStore {

inline const QString pairingsKey = QStringLiteral("LumoraRelayPairings");
inline const QString selectedRoomIDKey = QStringLiteral("LumoraRelaySelectedPairingRoomID");
inline const QString selectedPairingKey = QStringLiteral("LumoraRelayPairing");

// The selected pairing, else the first in display order.
std::optional<LumoraRelayPairing> load(PairingDomain domain);
QList<LumoraRelayPairing> loadAll(PairingDomain domain);
void save(const LumoraRelayPairing &pairing, PairingDomain domain, bool select);
std::optional<LumoraRelayPairing> select(const QString &roomID, PairingDomain domain);
std::optional<LumoraRelayPairing> recordSelectedHost(const LumoraHost &host, PairingDomain domain);
std::optional<LumoraRelayPairing> recordSelectedHostUnavailable(const QDateTime &at, PairingDomain domain);
// Returns the current pairing afterwards.
std::optional<LumoraRelayPairing> deletePairing(const QString &roomID, PairingDomain domain);
// Removes every pairing, its secret and the selection.
void deleteAll(PairingDomain domain);
void persist(const QList<LumoraRelayPairing> &pairings, const std::optional<QString> &selectedRoomID,
             PairingDomain domain);

LumoraRelayPairing merged(const LumoraRelayPairing &newer, const LumoraRelayPairing &older);
LumoraRelayPairing normalized(const LumoraRelayPairing &pairing);
// Newest activity first (lastSelectedAt, else lastSeenAt, else createdAt), then by title
// ignoring case; stable.
QList<LumoraRelayPairing> sorted(QList<LumoraRelayPairing> pairings);
// One pairing per room id; the last one wins.
QList<LumoraRelayPairing> deduplicated(const QList<LumoraRelayPairing> &pairings);

} // namespace LumoraRelayPairingStore
} // namespace lumora
