// SPDX-License-Identifier: MIT
#include "sync/relay/LumoraRelaySyncError.h"

namespace lumora {

// The relay's text becomes the message verbatim; decode also uses this kind for any non-2xx reply
// with a readable body, keeping that reply's status.
LumoraRelaySyncError LumoraRelaySyncError::roomCreationRejected(const QString &text, int httpStatus)
{
    return {Kind::RoomCreationRejected, text, httpStatus};
}

// The record is named by collection and id so that it can be found on the relay.
LumoraRelaySyncError LumoraRelaySyncError::missingPayload(const QString &collection, const QString &id)
{
    return {Kind::MissingPayload,
            QStringLiteral("Lumora Relay record %1/%2 did not contain a payload.").arg(collection, id)};
}

LumoraRelaySyncError LumoraRelaySyncError::missingAttachment(const QString &name)
{
    return {Kind::MissingAttachment, QStringLiteral("Lumora Relay attachment %1 is missing.").arg(name)};
}

// The generator's status is put into the message as a number.
LumoraRelaySyncError LumoraRelaySyncError::randomGenerationFailed(qint32 status)
{
    return {Kind::RandomGenerationFailed,
            QStringLiteral("Lumora could not generate secure random bytes (%1).").arg(status)};
}

LumoraRelaySyncError LumoraRelaySyncError::notPaired()
{
    return {Kind::NotPaired, QStringLiteral("Pair an iPhone with Lumora first.")};
}

LumoraRelaySyncError LumoraRelaySyncError::badPairingURL()
{
    return {Kind::BadPairingURL, QStringLiteral("The Lumora pairing link is invalid.")};
}

// The status defaults to 0, which is what decode passes for a reply that is not HTTP; an HTTP
// reply with an unreadable body keeps its status.
LumoraRelaySyncError LumoraRelaySyncError::badServerResponse(int httpStatus)
{
    return {Kind::BadServerResponse, QStringLiteral("Lumora Relay returned an invalid response."), httpStatus};
}

LumoraRelaySyncError LumoraRelaySyncError::unsupportedCrypto()
{
    return {Kind::UnsupportedCrypto, QStringLiteral("Lumora could not encrypt or decrypt the relay payload.")};
}

LumoraRelaySyncError LumoraRelaySyncError::badAttachmentName()
{
    // The name comes from the phone; it is not repeated in the message.
    return {Kind::BadAttachmentName, QStringLiteral("A Lumora Relay attachment has an invalid name.")};
}

LumoraRelaySyncError LumoraRelaySyncError::unreadableRecord(const QString &collection, const QString &id,
                                                            const QString &reason)
{
    return {Kind::UnreadableRecord,
            QStringLiteral("Lumora Relay record %1/%2 could not be read: %3").arg(collection, id, reason)};
}

// No status is carried, so refusesRecord recognises this failure by its kind alone.
LumoraRelaySyncError LumoraRelaySyncError::recordRefused(qint64 bytes)
{
    return {Kind::RecordRefused,
            QStringLiteral("Lumora Relay refused a record of %1 bytes: it closed the connection while the record "
                           "was being sent.")
                .arg(bytes)};
}

} // namespace lumora
