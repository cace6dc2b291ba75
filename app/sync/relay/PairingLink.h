// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/LumoraRelayHostIdentity.h"
#include "sync/relay/LumoraRelayPairing.h"

#include <QDateTime>
#include <QUrl>

#include <optional>

namespace lumora::PairingLink {

// "lumora://pair?relay=…&room=…&secret=…&host=…&name=…": the pairing's relay, room and secret,
// this computer's host id and name, each value percent-encoded from its UTF-8 bytes (so "&",
// "=", spaces and letters outside ASCII read back unchanged). Throws badPairingURL when no URL
// can be formed.
QUrl build(const LumoraRelayPairing &pairing, const LumoraRelayHostIdentity &identity);

// The pairing a link describes, created and selected at `now`; every fault of the link is
// badPairingURL. A "host" that is not a UUID and a missing "name" are left out.
LumoraRelayPairing parse(const QUrl &link, const QDateTime &now);

// The value of the first query item named exactly `name`, percent-decoded, "+" kept; none
// when there is no such item or it has no "=".
std::optional<QString> queryValue(const QString &name, const QUrl &url);

} // namespace lumora::PairingLink
