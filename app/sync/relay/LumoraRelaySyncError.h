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
    };

    static LumoraRelaySyncError roomCreationRejected(const QString &text);
    static LumoraRelaySyncError missingPayload(const QString &collection, const QString &id);
    static LumoraRelaySyncError missingAttachment(const QString &name);
    static LumoraRelaySyncError randomGenerationFailed(qint32 status);
    static LumoraRelaySyncError notPaired();
    static LumoraRelaySyncError badPairingURL();
    static LumoraRelaySyncError badServerResponse();
    static LumoraRelaySyncError unsupportedCrypto();
    static LumoraRelaySyncError badAttachmentName();

    Kind kind() const { return m_kind; }

private:
    LumoraRelaySyncError(Kind kind, const QString &message) : Error(message), m_kind(kind) {}

    Kind m_kind;
};

} // namespace lumora
