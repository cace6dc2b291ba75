// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QString>

namespace lumora {

// The relay client's own failures; message() is what the user (or the error log) reads.
class LumoraRelaySyncError : public Error {
public:
    enum class Kind {
        RoomCreationRejected, // carries the relay's own words
        MissingPayload,
        MissingAttachment,
        RandomGenerationFailed,
        NotPaired,
        BadPairingURL,
        BadServerResponse,
        UnsupportedCrypto,
        BadAttachmentName,
        UnreadableRecord,
        RecordRefused,
    };

    // The relay's own words; `httpStatus` is the status of the reply that carried them (0 for a
    // room creation answered with ok false).
    static LumoraRelaySyncError roomCreationRejected(const QString &text, int httpStatus = 0);
    static LumoraRelaySyncError missingPayload(const QString &collection, const QString &id);
    static LumoraRelaySyncError missingAttachment(const QString &name);
    static LumoraRelaySyncError randomGenerationFailed(qint32 status);
    static LumoraRelaySyncError notPaired();
    static LumoraRelaySyncError badPairingURL();
    static LumoraRelaySyncError badServerResponse(int httpStatus = 0);
    static LumoraRelaySyncError unsupportedCrypto();
    static LumoraRelaySyncError badAttachmentName();
    // A stored record that does not open or decode, named so that it can be found on the
    // relay; `reason` is the message of what failed.
    static LumoraRelaySyncError unreadableRecord(const QString &collection, const QString &id, const QString &reason);
    // The relay closed the connection while a record of `bytes` bytes was being sent, with no
    // answer read: what a relay does that refuses a body from its declared size.
    static LumoraRelaySyncError recordRefused(qint64 bytes);

    Kind kind() const { return m_kind; }
    // The HTTP status of a refusal by the relay; 0 when the failure is not one.
    int httpStatus() const { return m_httpStatus; }
    // The relay would not take a record: it answered 413 (too large), or ended its upload.
    bool refusesRecord() const { return m_httpStatus == 413 || m_kind == Kind::RecordRefused; }

private:
    LumoraRelaySyncError(Kind kind, const QString &message, int httpStatus = 0)
        : Error(message), m_kind(kind), m_httpStatus(httpStatus)
    {
    }

    Kind m_kind;
    int m_httpStatus = 0;
};

} // namespace lumora
