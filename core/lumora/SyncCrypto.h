// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The cryptographic building blocks of the phone sync (OpenSSL 3 libcrypto). Keys and
// secrets pass through here as bytes; nothing here logs or keeps them.
namespace lumora::SyncCrypto {

// A failure of the cryptographic layer: a sealed box too short or not authentic, or the
// library refusing an operation.
class CryptoError : public Error {
public:
    using Error::Error;
};

// The system's random generator could not give bytes; status() is OpenSSL's error code
// (cut to 32 bits), or -1 when it left none.
class RandomGenerationError : public CryptoError {
public:
    explicit RandomGenerationError(qint32 status);
    qint32 status() const { return m_status; }

private:
    qint32 m_status;
};

inline constexpr int aesGcmNonceLength = 12;
inline constexpr int aesGcmTagLength = 16;
inline constexpr int aesGcmKeyLength = 32;

// Bytes from OpenSSL's CSPRNG (seeded from the kernel). Throws RandomGenerationError.
QByteArray randomBytes(int count);

QByteArray sha256(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);

// HKDF with SHA-256 (RFC 5869), extract and expand. Throws CryptoError.
QByteArray hkdfSha256(const QByteArray &inputKeyMaterial, const QByteArray &salt, const QByteArray &info,
                      int outputLength);

// AES-256-GCM without additional data. The sealed box is nonce (12) ‖ ciphertext ‖ tag (16),
// the layout CryptoKit calls "combined". seal() draws a fresh random nonce; the variant with
// a nonce exists for fixed test vectors. Throw CryptoError (and RandomGenerationError).
QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &plaintext);
QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext);
QByteArray aesGcmOpen(const QByteArray &key, const QByteArray &box);

// Base64url without padding (RFC 4648 section 5).
QString base64UrlEncode(const QByteArray &bytes);
// "-" and "_" become "+" and "/", "=" is appended up to a multiple of four, and the result
// must be strict standard base64 (no white space, padding only at the end); so a length
// that leaves a remainder of one fails. Nothing for anything that fails.
std::optional<QByteArray> base64UrlDecode(const QString &text);

} // namespace lumora::SyncCrypto
