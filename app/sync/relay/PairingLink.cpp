// SPDX-License-Identifier: MIT
// The pairing link: lumora://pair?relay=…&room=…&secret=…&host=…&name=…
#include "sync/relay/PairingLink.h"

#include "lumora/FileStore.h"
#include "sync/relay/LumoraRelayConfiguration.h"
#include "sync/relay/LumoraRelaySyncError.h"

namespace lumora::PairingLink {

namespace {

// Percent-encodes a query value from its UTF-8 bytes, leaving what a query may hold as it
// is, but not the item delimiters "&" and "=" (nor "#", spaces, or anything outside ASCII).
QByteArray encodedQueryValue(const QString &value)
{
    // Only the characters in the second argument stay as they are, beside letters, digits and
    // "-._~"; "&", "=", "#", spaces and non-ASCII bytes become %XX. For example, a name "Mac & Co
    // é" becomes "Mac%20%26%20Co%20%C3%A9", and queryValue's split on "&" still sees one item.
    return QUrl::toPercentEncoding(value, QByteArrayLiteral("!$'()*+,;:@/?"));
}

} // namespace

std::optional<QString> queryValue(const QString &name, const QUrl &url)
{
    // The query is read fully encoded, so a "%26" inside a value stays one character of its item
    // until after the split on "&".
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty() && !url.hasQuery())
        return std::nullopt;
    for (const QString &item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Names are compared after decoding, so "ro%6Fm" matches "room". Fully encoded text is
        // plain ASCII, so toLatin1 loses nothing.
        const QString itemName = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toLatin1());
        if (itemName != name)
            continue;
        // The search stops at the first item with this name, even when a later item of the same
        // name has a value.
        if (equals < 0)
            return std::nullopt; // the first item of that name has no value
        // fromPercentEncoding leaves "+" as it is, so a secret holding "+" reads back unchanged
        // rather than as a space.
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toLatin1());
    }
    return std::nullopt;
}

QUrl build(const LumoraRelayPairing &pairing, const LumoraRelayHostIdentity &identity)
{
    // The relay address is written fully encoded first, so its own "%" is encoded again as "%25".
    // queryValue decodes once, which gives back the encoded address text.
    const std::pair<const char *, QString> items[] = {
        {"relay", pairing.relayBaseURL.toString(QUrl::FullyEncoded)},
        {"room", pairing.roomID},
        {"secret", pairing.roomSecret},
        {"host", uuidText(identity.hostID)},
        {"name", identity.deviceName},
    };
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += QByteArray(name) + '=' + encodedQueryValue(value);
    }
    const QByteArray text = LumoraRelayConfiguration::pairingURLScheme.toLatin1() + "://pair?" + query;
    // Strict mode turns malformed text into an invalid URL, which ends in badPairingURL.
    const QUrl link = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!link.isValid())
        throw LumoraRelaySyncError::badPairingURL();
    return link;
}

LumoraRelayPairing parse(const QUrl &link, const QDateTime &now)
{
    if (!link.isValid() || link.scheme().toLower() != LumoraRelayConfiguration::pairingURLScheme
        || link.host().toLower() != QLatin1String("pair"))
        throw LumoraRelaySyncError::badPairingURL();
    const std::optional<QString> relayText = queryValue(QStringLiteral("relay"), link);
    if (!relayText)
        throw LumoraRelaySyncError::badPairingURL();
    const QUrl relay(*relayText, QUrl::StrictMode);
    if (!relay.isValid() || relay.isRelative() || relay.host().isEmpty())
        throw LumoraRelaySyncError::badPairingURL();
    const std::optional<QString> room = queryValue(QStringLiteral("room"), link);
    const std::optional<QString> secret = queryValue(QStringLiteral("secret"), link);
    // An empty value is refused like a missing one: "room=" fails.
    if (!room || !secret || room->isEmpty() || secret->isEmpty())
        throw LumoraRelaySyncError::badPairingURL();

    LumoraRelayPairing pairing;
    pairing.relayBaseURL = relay;
    pairing.roomID = *room;
    pairing.roomSecret = *secret;
    pairing.createdAt = now;
    pairing.displayName = queryValue(QStringLiteral("name"), link);
    // The host id is set only when a "host" item exists; turning its text into an id is left to
    // parseUuid.
    if (const std::optional<QString> host = queryValue(QStringLiteral("host"), link))
        pairing.hostID = parseUuid(*host);
    // Both stamps are the same `now`, so a pairing read from a link is selected from the moment it
    // is created.
    pairing.lastSelectedAt = now;
    return pairing;
}

} // namespace lumora::PairingLink
