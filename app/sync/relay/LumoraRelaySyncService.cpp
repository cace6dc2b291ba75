// SPDX-License-Identifier: MIT
#include "sync/relay/LumoraRelaySyncService.h"

#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/SyncCrypto.h"
#include "lumora/UserDefaults.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "sync/relay/PairingLink.h"
#include "lumora/Async.h"
#include "sync/relay/RelayLogging.h"

#include <QPointer>
#include <QStringDecoder>

namespace lumora {

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json");

// Decodes without carrying state between calls and reports through valid whether any bytes were
// not UTF-8; the caller uses the text only when valid is true.
QString decodedUtf8(const QByteArray &bytes, bool *valid)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    *valid = !decoder.hasError();
    return text;
}

} // namespace

// Zeroes both derived keys when a RelayKeys is destroyed; forgetCurrentRoom depends on this when
// it resets the cached room.
RelayKeys::~RelayKeys()
{
    authKey.fill('\0');
    encryptionKey.fill('\0');
}

// A secret that is not base64url is reported as a bad pairing link. Both keys come from the same
// material and salt with different info strings, 32 bytes each, and the decoded material is zeroed
// before returning.
RelayKeys RelayKeys::derive(const QString &roomSecret)
{
    std::optional<QByteArray> material = SyncCrypto::base64UrlDecode(roomSecret);
    if (!material)
        throw LumoraRelaySyncError::badPairingURL();
    RelayKeys keys;
    keys.authKey = SyncCrypto::hkdfSha256(*material, RelayProtocol::keySalt, RelayProtocol::authKeyInfo, 32);
    keys.encryptionKey =
        SyncCrypto::hkdfSha256(*material, RelayProtocol::keySalt, RelayProtocol::encryptionKeyInfo, 32);
    material->fill('\0');
    return keys;
}

LumoraRelaySyncService::LumoraRelaySyncService(const QUrl &relayBaseURL, PairingDomain domain,
                                               RelayTransport &transport, const QString &deviceID, QObject *parent)
    : QObject(parent), m_relayBaseURL(relayBaseURL), m_domain(domain), m_transport(transport), m_deviceID(deviceID),
      m_attachments(*this, transport)
{
    // Whoever changes the stored pairings (this client, another instance, the user editing the
    // settings file), the next operation reads them again.
    connect(&domain.defaults, &UserDefaults::changed, this, [this](const QString &key) {
        // Only the three pairing keys drop the cache; other settings changes leave it in place.
        if (key == LumoraRelayPairingStore::pairingsKey || key == LumoraRelayPairingStore::selectedRoomIDKey
            || key == LumoraRelayPairingStore::selectedPairingKey)
            forgetCurrentRoom();
    });
}

LumoraRelaySyncService::CurrentRoom &LumoraRelaySyncService::currentRoom() const
{
    // An unpaired result is cached too, so repeated calls do not read the store again until the
    // cache is dropped.
    if (!m_currentRoom) // a keyring that cannot answer throws here, and nothing is kept
        m_currentRoom = CurrentRoom{LumoraRelayPairingStore::load(m_domain), std::nullopt};
    return *m_currentRoom;
}

const RelayKeys &LumoraRelaySyncService::requireKeys() const
{
    CurrentRoom &room = currentRoom();
    if (!room.pairing)
        throw LumoraRelaySyncError::notPaired();
    // Keys are derived on first use and kept with the cached room, so signing and encryption share
    // one derivation per loaded pairing.
    if (!room.keys)
        room.keys = keys(room.pairing->roomSecret);
    return *room.keys;
}

void LumoraRelaySyncService::forgetCurrentRoom() const
{
    // isDetached holds when this string alone owns its data; filling a shared string would only
    // detach a copy and leave the shared characters in place.
    if (m_currentRoom && m_currentRoom->pairing && m_currentRoom->pairing->roomSecret.isDetached())
        m_currentRoom->pairing->roomSecret.fill(QChar(u'\0'));
    m_currentRoom.reset(); // the keys wipe themselves
}

// ---- Pairings ----

LumoraRelayConnectionStatus LumoraRelaySyncService::connectionStatus() const
{
    LumoraRelayConnectionStatus status;
    // Available only means a pairing is stored; nothing here contacts the relay.
    status.kind =
        currentPairing() ? LumoraRelayConnectionStatus::Kind::Available : LumoraRelayConnectionStatus::Kind::Unpaired;
    return status;
}

std::optional<LumoraRelayPairing> LumoraRelaySyncService::currentPairing() const
{
    return currentRoom().pairing;
}

QList<LumoraRelayPairing> LumoraRelaySyncService::savedPairings() const
{
    return LumoraRelayPairingStore::loadAll(m_domain);
}

std::optional<LumoraRelayPairing> LumoraRelaySyncService::selectPairing(const QString &roomID)
{
    // The cache is dropped before each store write, so the next operation reloads the pairing and
    // derives its keys again.
    forgetCurrentRoom();
    return LumoraRelayPairingStore::select(roomID, m_domain);
}

std::optional<LumoraRelayPairing> LumoraRelaySyncService::recordSelectedHost(const LumoraHost &host)
{
    forgetCurrentRoom();
    return LumoraRelayPairingStore::recordSelectedHost(host, m_domain);
}

std::optional<LumoraRelayPairing> LumoraRelaySyncService::recordSelectedHostUnavailable(const QDateTime &at)
{
    forgetCurrentRoom();
    return LumoraRelayPairingStore::recordSelectedHostUnavailable(at, m_domain);
}

void LumoraRelaySyncService::unpair()
{
    forgetCurrentRoom();
    LumoraRelayPairingStore::deleteAll(m_domain);
}

LumoraRelayPairing LumoraRelaySyncService::requirePairing() const
{
    std::optional<LumoraRelayPairing> pairing = currentPairing();
    if (!pairing)
        throw LumoraRelaySyncError::notPaired();
    return *pairing;
}

bool LumoraRelaySyncService::isUsableRelayAddress(const QUrl &url)
{
    // Rejects any scheme other than https, and any URL without a host, so an http address or a
    // bare path is refused.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QFuture<LumoraRelayPairing> LumoraRelaySyncService::ensurePairing(const LumoraRelayHostIdentity &identity)
{
    return async::attempt([&]() -> QFuture<LumoraRelayPairing> {
        // A stored pairing is reused, so asking again for a link does not create a new room.
        if (std::optional<LumoraRelayPairing> stored = currentPairing())
            return async::ready(*stored);

        QByteArray secretBytes;
        try {
            // 32 random bytes become the room secret; a generator failure is rethrown as the relay
            // error carrying its status.
            secretBytes = SyncCrypto::randomBytes(32);
        } catch (const SyncCrypto::RandomGenerationError &error) {
            throw LumoraRelaySyncError::randomGenerationFailed(error.status());
        }
        const QString roomSecret = SyncCrypto::base64UrlEncode(secretBytes);
        secretBytes.fill('\0');
        // Only the derived auth key goes into the request body below; the secret and the
        // encryption key stay on this end.
        const RelayKeys roomKeys = keys(roomSecret);

        const QJsonObject body = JsonWriter()
                                     .set(QStringLiteral("authKey"), SyncCrypto::base64UrlEncode(roomKeys.authKey))
                                     .set(QStringLiteral("hostID"), identity.hostID)
                                     .set(QStringLiteral("deviceID"), identity.deviceID)
                                     .set(QStringLiteral("deviceName"), identity.deviceName)
                                     .set(QStringLiteral("appVersion"), identity.appVersion)
                                     .object();
        RelayRequest request;
        request.method = "POST";
        // This request is unsigned, since the relay learns the room's auth key only from it, and
        // it goes to the service's configured base address.
        request.url = apiURL(m_relayBaseURL, QStringLiteral("/v1/rooms"));
        request.headers = {{"Accept", jsonType}, {"Content-Type", jsonType}};
        request.body = JsonCoding::encode(body);

        // Copies for the continuation: the configured base becomes the pairing's relay address
        // unless the reply names another.
        const QUrl fallbackBase = m_relayBaseURL;
        const PairingDomain domain = m_domain;
        return async::andThen(decode(request), this,
                              [this, roomSecret, fallbackBase, domain](const QJsonObject &object) {
            const JsonReader reply(object);
            const bool ok = reply.boolean(QStringLiteral("ok"));
            const QString roomID = reply.optionalString(QStringLiteral("roomID")).value_or(QString());
            const std::optional<QString> relayText = reply.optionalString(QStringLiteral("relayBaseURL"));
            // An empty room id is as good as none: every room path would end at "/v1/rooms/".
            if (!ok || roomID.isEmpty()) {
                // No status is passed, so httpStatus is 0 for a 2xx reply that still refused the
                // room.
                throw LumoraRelaySyncError::roomCreationRejected(
                    reply.optionalString(QStringLiteral("error"))
                        .value_or(QStringLiteral("Lumora Relay rejected the room.")));
            }
            LumoraRelayPairing pairing;
            pairing.relayBaseURL = fallbackBase;
            if (relayText) {
                // The signing key and every record go wherever this says: only an https
                // address with a host is taken.
                const QUrl named(*relayText, QUrl::StrictMode);
                if (!isUsableRelayAddress(named)) {
                    qCWarning(lcRelay) << "room creation named a relay address that is not https";
                    // Nothing is saved, so no stored pairing ends up pointing at the named
                    // address.
                    throw LumoraRelaySyncError::badServerResponse();
                }
                pairing.relayBaseURL = named;
            }
            pairing.roomID = roomID;
            pairing.roomSecret = roomSecret;
            pairing.createdAt = QDateTime::currentDateTimeUtc();
            // The cache is dropped and the room saved with select true, so the new room becomes
            // the selected pairing and the next operation loads it.
            forgetCurrentRoom();
            LumoraRelayPairingStore::save(pairing, domain, true);
            qCInfo(lcRelay) << "room created";
            return pairing;
        });
    });
}

QFuture<QUrl> LumoraRelaySyncService::pairingURL(const LumoraRelayHostIdentity &identity)
{
    return async::attempt([&]() {
        // The link is built from whatever pairing ensurePairing yields: the stored one or a newly
        // created room.
        return async::andThen(ensurePairing(identity), this, [identity](const LumoraRelayPairing &pairing) {
            return PairingLink::build(pairing, identity);
        });
    });
}

LumoraRelayPairing LumoraRelaySyncService::pair(const QUrl &link)
{
    // The current time is passed to the parser; saving with select true makes the pairing selected
    // and merges it with any stored record for the same room.
    const LumoraRelayPairing pairing = PairingLink::parse(link, QDateTime::currentDateTimeUtc());
    forgetCurrentRoom();
    LumoraRelayPairingStore::save(pairing, m_domain, true);
    return pairing;
}

std::optional<QString> LumoraRelaySyncService::queryValue(const QString &name, const QUrl &url)
{
    return PairingLink::queryValue(name, url);
}

// ---- Attachments ----

QFuture<QString> LumoraRelaySyncService::saveAttachmentAsset(const QString &filePath, const QUuid &attachmentID,
                                                             const QUuid &, const QDateTime &)
{
    return m_attachments.save(filePath, attachmentID);
}

QFuture<QString> LumoraRelaySyncService::fetchAttachmentAsset(const QString &recordName)
{
    return m_attachments.fetch(recordName);
}

bool LumoraRelaySyncService::isValidAttachmentRecordName(const QString &recordName)
{
    return RelayAttachments::isValidRecordName(recordName);
}

QString LumoraRelaySyncService::downloadedAttachmentsDirectory()
{
    return RelayAttachments::downloadedAttachmentsDirectory();
}

void LumoraRelaySyncService::discardDownloadedAttachment(const QString &path)
{
    RelayAttachments::discardDownloaded(path);
}

// ---- The frame ----

QUrl LumoraRelaySyncService::apiURL(const QUrl &baseURL, const QString &path)
{
    // A path that starts with a slash replaces the base's whole path, so a base path /a/b/ with
    // /v1/rooms gives /v1/rooms. A relative or invalid base, or a path that fails strict parsing,
    // is a bad pairing link.
    const QUrl reference(path, QUrl::StrictMode);
    if (!baseURL.isValid() || baseURL.isRelative() || !reference.isValid())
        throw LumoraRelaySyncError::badPairingURL();
    const QUrl resolved = baseURL.resolved(reference);
    if (!resolved.isValid())
        throw LumoraRelaySyncError::badPairingURL();
    return resolved;
}

QByteArray LumoraRelaySyncService::signature(const QByteArray &authKey, const QByteArray &method,
                                             const QString &roomPath, const QByteArray &timestamp,
                                             const QByteArray &nonce, const QString &deviceID, const QByteArray &body)
{
    // The signed text has six newline-separated lines: the upper-cased method, the room path, the
    // timestamp, the nonce, the device id and the base64url SHA-256 of the body, which an empty
    // body also has. The signature is the base64url HMAC-SHA256 of that text under the auth key.
    const QByteArray bodyHash = SyncCrypto::base64UrlEncode(SyncCrypto::sha256(body)).toLatin1();
    const QByteArray canonical = method.toUpper() + '\n' + roomPath.toUtf8() + '\n' + timestamp + '\n' + nonce + '\n'
        + deviceID.toUtf8() + '\n' + bodyHash;
    return SyncCrypto::base64UrlEncode(SyncCrypto::hmacSha256(authKey, canonical)).toLatin1();
}

RelayRequest LumoraRelaySyncService::signedRequest(const QByteArray &method, const QString &roomPath,
                                                   const QByteArray &body, const QByteArray &contentType) const
{
    const LumoraRelayPairing pairing = requirePairing();
    const RelayKeys &roomKeys = requireKeys();

    // The timestamp is in whole seconds and the nonce is a fresh UUID, so each signing, signAgain
    // included, produces new values.
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray nonce = uuidText(QUuid::createUuid()).toLatin1();
    const QByteArray deviceID = m_deviceID.toUtf8();
    // Only roomPath, the part after the room id, is signed; the base address and room id are not
    // part of the signed text.
    const QByteArray requestSignature =
        signature(roomKeys.authKey, method, roomPath, timestamp, nonce, m_deviceID, body);

    RelayRequest request;
    request.method = method;
    request.url = apiURL(pairing.relayBaseURL, QStringLiteral("/v1/rooms/") + pairing.roomID + roomPath);
    request.body = body;
    request.headers = {
        {"Accept", jsonType},
        {"X-Lumora-Timestamp", timestamp},
        {"X-Lumora-Nonce", nonce},
        {"X-Lumora-Device-ID", deviceID},
        {"X-Lumora-Signature", requestSignature},
    };
    // Content-Type is added only when one is given, as for a request without a body.
    if (!contentType.isEmpty())
        request.headers.append({"Content-Type", contentType});
    // Every room request reads or replaces a whole thing by its name, so the same request made
    // anew may go once more (the relay refuses a nonce it has seen, never a new one).
    request.signAgain = [client = QPointer<const LumoraRelaySyncService>(this), method, roomPath, body, contentType] {
        // Once the service is destroyed, a retry reports not paired rather than reaching it;
        // otherwise the pairing and keys are read afresh.
        if (!client)
            throw LumoraRelaySyncError::notPaired();
        return client->signedRequest(method, roomPath, body, contentType);
    };
    return request;
}

QFuture<QJsonObject> LumoraRelaySyncService::decode(const RelayRequest &request)
{
    const QByteArray method = request.method;
    const QString path = request.url.path();
    return async::andThen(m_transport.send(request), this, [method, path](const RelayReply &reply) {
        // A reply that is not HTTP is a bad server response with status 0.
        if (!reply.isHttp)
            throw LumoraRelaySyncError::badServerResponse();
        qCInfo(lcRelay) << method << path << "answered" << reply.status;
        if (reply.status >= 200 && reply.status <= 299)
            return JsonCoding::decodeObject(reply.body);
        // The relay's status stays with its words: a caller may treat one status apart (a
        // record too large for the relay).
        bool valid = false;
        const QString text = decodedUtf8(reply.body, &valid);
        // A readable, non-empty body becomes the error text together with the status, so a 413
        // with text still makes refusesRecord true; an empty or non-UTF-8 body keeps only the
        // status.
        if (valid && !text.isEmpty())
            throw LumoraRelaySyncError::roomCreationRejected(text, reply.status);
        throw LumoraRelaySyncError::badServerResponse(reply.status);
    });
}

QByteArray LumoraRelaySyncService::encryptData(const QByteArray &plaintext) const
{
    // Seals with the room's encryption key; with no pairing, requireKeys throws not paired before
    // any encryption.
    return SyncCrypto::aesGcmSeal(requireKeys().encryptionKey, plaintext);
}

QByteArray LumoraRelaySyncService::decryptData(const QByteArray &box) const
{
    // Opens a box sealed under the same room's encryption key, derived from the shared room
    // secret.
    return SyncCrypto::aesGcmOpen(requireKeys().encryptionKey, box);
}

} // namespace lumora
