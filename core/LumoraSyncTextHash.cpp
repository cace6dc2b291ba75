// SPDX-License-Identifier: MIT
#include "lumora/LumoraSyncTextHash.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace lumora::LumoraSyncTextHash {

QString sha256(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest fails only when the library itself is broken; an empty text then matches
    // no hash, so an edit based on it is refused rather than applied blindly.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace lumora::LumoraSyncTextHash
