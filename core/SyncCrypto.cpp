// SPDX-License-Identifier: MIT
#include "lumora/SyncCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

namespace lumora::SyncCrypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Hands OpenSSL a writable pointer to the array's bytes; `data()` detaches a shared QByteArray
// first, so writing through it never changes other copies.
unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}
const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// The context is freed by the unique_ptr on every exit path, including the throws after a failed
// OpenSSL step in the seal and open functions.
CipherContext newCipherContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw CryptoError(QStringLiteral("The encryption library could not start."));
    return context;
}

// The key length must match `aesGcmKeyLength` exactly, checked before any OpenSSL call reads the
// key bytes.
void requireKey(const QByteArray &key)
{
    if (key.size() != aesGcmKeyLength)
        throw CryptoError(QStringLiteral("The encryption key has the wrong length."));
}

// Strict check run before Qt decodes: the length is a multiple of four, with at most two trailing
// '=', and every other character from the standard alphabet. An '=' anywhere earlier fails the
// loop. For example, "QQ==" passes, while "Q===" fails because it has three pads.
bool isStandardBase64(const QByteArray &text)
{
    if (text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    while (padding < text.size() && text.at(text.size() - 1 - padding) == '=')
        ++padding;
    if (padding > 2)
        return false;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char c = text.at(i);
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet)
            return false;
    }
    return true;
}

} // namespace

RandomGenerationError::RandomGenerationError(qint32 status)
    : CryptoError(QStringLiteral("Secure random bytes could not be generated.")), m_status(status)
{
}

// A count of zero gives an empty array without calling RAND_bytes. On failure, the OpenSSL error
// code is masked to 31 bits so it stays a non-negative qint32, and -1 means the error queue was
// empty.
QByteArray randomBytes(int count)
{
    QByteArray result(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(result), count) != 1) {
        const unsigned long code = ERR_get_error();
        throw RandomGenerationError(code == 0 ? -1 : qint32(code & 0x7fffffff));
    }
    return result;
}

QByteArray sha256(const QByteArray &data)
{
    // SHA-256 output is always 32 bytes, so the buffer is sized up front and `length` is not
    // needed afterwards.
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), bytes(digest), &length, EVP_sha256(), nullptr) != 1)
        throw CryptoError(QStringLiteral("The digest could not be computed."));
    return digest;
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    QByteArray mac(32, Qt::Uninitialized);
    size_t length = 0;
    // One-shot HMAC-SHA256 over the whole input. A result that is not exactly 32 bytes is treated
    // as failure, just like a zero return.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(), size_t(key.size()), bytes(data),
                   size_t(data.size()), bytes(mac), size_t(mac.size()), &length)
        || length != 32)
        throw CryptoError(QStringLiteral("The message authentication code could not be computed."));
    return mac;
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    // The lengths are compared openly, so only the contents get the comparison whose time does not
    // depend on where the first differing byte is.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// Runs HKDF (extract then expand with SHA-256) through OpenSSL's KDF interface. The inputs are
// copied so their buffers can be passed where non-const pointers are needed. The input key
// material copy is wiped once the output is derived.
QByteArray hkdfSha256(const QByteArray &inputKeyMaterial, const QByteArray &salt, const QByteArray &info,
                      int outputLength)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf)
        throw CryptoError(QStringLiteral("The key derivation is not available."));
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context)
        throw CryptoError(QStringLiteral("The key derivation could not start."));
    // OSSL_PARAM takes non-const pointers but only reads through them.
    QByteArray ikm = inputKeyMaterial, saltCopy = salt, infoCopy = info;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), size_t(ikm.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), size_t(saltCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), size_t(infoCopy.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray output(outputLength, Qt::Uninitialized);
    if (EVP_KDF_derive(context.get(), bytes(output), size_t(outputLength), params) != 1)
        throw CryptoError(QStringLiteral("The key derivation failed."));
    OPENSSL_cleanse(ikm.data(), size_t(ikm.size()));
    return output;
}

// Each call draws a fresh random nonce, so two seals of the same plaintext under one key give
// different boxes.
QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &plaintext)
{
    return aesGcmSeal(key, randomBytes(aesGcmNonceLength), plaintext);
}

QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext)
{
    requireKey(key);
    if (nonce.size() != aesGcmNonceLength)
        throw CryptoError(QStringLiteral("The nonce has the wrong length."));
    CipherContext context = newCipherContext();
    // The box layout is nonce, then ciphertext of the same length as the plaintext, then tag.
    // `aesGcmOpen` splits a box by exactly these offsets.
    QByteArray box(aesGcmNonceLength + plaintext.size() + aesGcmTagLength, Qt::Uninitialized);
    unsigned char *out = bytes(box);
    std::copy(nonce.cbegin(), nonce.cend(), box.begin());
    int written = 0, finalWritten = 0;
    // The cipher is chosen first without a key so the IV length can be set before the key and
    // nonce go in. GCM adds no padding, so the written bytes must total the plaintext size. The
    // tag is read only after the final step and lands in the last bytes of the box.
    const bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, aesGcmNonceLength, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1
        && EVP_EncryptUpdate(context.get(), out + aesGcmNonceLength, &written, bytes(plaintext), int(plaintext.size()))
            == 1
        && EVP_EncryptFinal_ex(context.get(), out + aesGcmNonceLength + written, &finalWritten) == 1
        && written + finalWritten == plaintext.size()
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, aesGcmTagLength,
                               out + aesGcmNonceLength + plaintext.size())
            == 1;
    if (!ok)
        throw CryptoError(QStringLiteral("The data could not be encrypted."));
    return box;
}

QByteArray aesGcmOpen(const QByteArray &key, const QByteArray &box)
{
    requireKey(key);
    // Checking the minimum size first keeps `cipherLength` from going negative. A box holding just
    // a nonce and a tag opens to an empty plaintext.
    if (box.size() < aesGcmNonceLength + aesGcmTagLength)
        throw CryptoError(QStringLiteral("The encrypted data is too short."));
    const qsizetype cipherLength = box.size() - aesGcmNonceLength - aesGcmTagLength;
    const unsigned char *in = bytes(box);
    // The tag is copied out because setting it takes a non-const pointer.
    QByteArray tag = box.right(aesGcmTagLength);
    CipherContext context = newCipherContext();
    QByteArray plaintext(cipherLength, Qt::Uninitialized);
    int written = 0, finalWritten = 0;
    const bool started = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, aesGcmNonceLength, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), in) == 1
        && EVP_DecryptUpdate(context.get(), bytes(plaintext), &written, in + aesGcmNonceLength, int(cipherLength)) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, aesGcmTagLength, tag.data()) == 1;
    // The tag is checked in the final step; a result of zero or less means the box is not authentic.
    if (!started || EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &finalWritten) <= 0) {
        // Bytes decrypted from a box that failed authentication are wiped before the throw, so
        // they never linger in memory.
        OPENSSL_cleanse(plaintext.data(), size_t(plaintext.size()));
        throw CryptoError(QStringLiteral("The encrypted data could not be authenticated."));
    }
    return plaintext;
}

QString base64UrlEncode(const QByteArray &bytes)
{
    // Encodes with the URL-safe alphabet and no '=' padding; the output is ASCII, so Latin-1
    // conversion is lossless.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Non-ASCII is rejected before `toLatin1` could fold it into other bytes. The URL alphabet is then
// mapped to the standard one and padding restored before the strict check. For example, "QQ"
// becomes "QQ==" and decodes. A five-character input gains three '=' and is rejected. Input
// already in the standard alphabet also passes.
std::optional<QByteArray> base64UrlDecode(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    QByteArray standard = text.toLatin1();
    standard.replace('-', '+').replace('_', '/');
    while (standard.size() % 4 != 0)
        standard.append('=');
    if (!isStandardBase64(standard))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace lumora::SyncCrypto
