// SPDX-License-Identifier: MIT
#include "lumora/SyncCrypto.h"

#include <QTest>

using namespace lumora;
using namespace lumora::SyncCrypto;

// Each slot ending in _data fills a QtTest data table. The slot of the same name without the
// suffix then runs once per row and reads that row's columns with QFETCH.
class SyncCryptoTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void publishedVectors();
    void sealedBoxOpensOnlyWhenAuthentic_data();
    void sealedBoxOpensOnlyWhenAuthentic();
    void sealingIsFreshEachTime();
    void base64Url_data();
    void base64Url();
};

void SyncCryptoTest::publishedVectors()
{
    // RFC 5869 test case 1.
    QCOMPARE(hkdfSha256(QByteArray(22, '\x0b'), QByteArray::fromHex("000102030405060708090a0b0c"),
                        QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)
                 .toHex(),
             QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // RFC 4231 test case 1.
    QCOMPARE(hmacSha256(QByteArray(20, '\x0b'), "Hi There").toHex(),
             QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
    // The hash functions return raw digest bytes, so each result is hex-encoded before it is
    // compared with the expected text.
    QCOMPARE(sha256("abc").toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // A box sealed by CryptoKit (combined form: nonce ‖ ciphertext ‖ tag).
    const QByteArray key = QByteArray::fromHex("7c030ccb60a0f909259f4a2d9a2e3078cfe3c11d8357ead4a0cc6141593dd55b");
    // The box is 41 bytes: a 12-byte nonce, 13 ciphertext bytes (one per plaintext character) and
    // a 16-byte tag.
    const QByteArray box =
        QByteArray::fromHex("18e6e51c4fd3ec17c731d1a62761a4609bf61beabbaa87cbe7a263566741adba166ab5b9955a39167d");
    // The two-argument aesGcmOpen reads the nonce and tag from fixed positions in the combined box
    // and returns the plaintext bytes.
    QCOMPARE(aesGcmOpen(key, box), QByteArray("Hello, world!"));
    // And sealing with its nonce gives the same box back.
    QCOMPARE(aesGcmSeal(key, box.left(12), "Hello, world!"), box);
}

void SyncCryptoTest::sealedBoxOpensOnlyWhenAuthentic_data()
{
    // An index into the sealed box whose byte gets its lowest bit flipped.
    QTest::addColumn<int>("flippedByte"); // -1: none
    // The length the box is truncated to before opening.
    QTest::addColumn<int>("keptLength");  // -1: all
    // When true, the box is opened with a different 32-byte key.
    QTest::addColumn<bool>("otherKey");
    // Whether opening should return the plaintext; every other row expects CryptoError.
    QTest::addColumn<bool>("opens");
    QTest::newRow("intact") << -1 << -1 << false << true;
    // Byte 0 lies in the 12-byte nonce (bytes 0 to 11).
    QTest::newRow("nonce altered") << 0 << -1 << false << false;
    // Byte 14 lies in the ciphertext, which occupies bytes 12 to 27 for a 16-byte message.
    QTest::newRow("ciphertext altered") << 14 << -1 << false << false;
    // Byte 40 lies in the tag, which occupies bytes 28 to 43.
    QTest::newRow("tag altered") << 40 << -1 << false << false;
    // Keeping 40 of the 44 bytes drops the last 4 tag bytes.
    QTest::newRow("tag cut short") << -1 << 40 << false << false;
    // 27 bytes is one short of the 28 that an empty-plaintext box needs for its nonce and tag
    // alone.
    QTest::newRow("shorter than nonce and tag") << -1 << 27 << false << false;
    QTest::newRow("another key") << -1 << -1 << true << false;
}

void SyncCryptoTest::sealedBoxOpensOnlyWhenAuthentic()
{
    QFETCH(int, flippedByte);
    QFETCH(int, keptLength);
    QFETCH(bool, otherKey);
    QFETCH(bool, opens);
    // A 32-byte key selects AES-256. The two-argument aesGcmSeal below picks its own nonce.
    const QByteArray key(32, 'k');
    QByteArray box = aesGcmSeal(key, QByteArray("sixteen byte msg"));
    // 12 nonce bytes, plus 16 ciphertext bytes (GCM ciphertext is as long as the plaintext), plus
    // a 16-byte tag. The byte offsets in the data rows depend on this layout.
    QCOMPARE(box.size(), 12 + 16 + 16);
    if (flippedByte >= 0)
        box[flippedByte] = char(box[flippedByte] ^ 0x01);
    if (keptLength >= 0)
        box.truncate(keptLength);
    const QByteArray openingKey = otherKey ? QByteArray(32, 'x') : key;
    if (opens) {
        QCOMPARE(aesGcmOpen(openingKey, box), QByteArray("sixteen byte msg"));
    } else {
        // Every rejection has to surface as a CryptoError exception rather than as an empty or
        // partial result.
        QVERIFY_THROWS_EXCEPTION(CryptoError, aesGcmOpen(openingKey, box));
    }
}

void SyncCryptoTest::sealingIsFreshEachTime()
{
    const QByteArray key(32, 'k');
    const QByteArray first = aesGcmSeal(key, {});
    const QByteArray second = aesGcmSeal(key, {});
    QCOMPARE(first.size(), 28); // an empty plaintext: nonce and tag only
    // Two seals of the same plaintext under the same key must draw different nonces, so the first
    // 12 bytes differ.
    QVERIFY(first.left(12) != second.left(12));
    // An empty plaintext opens to an empty array rather than failing.
    QCOMPARE(aesGcmOpen(key, second), QByteArray());
    QCOMPARE(randomBytes(32).size(), 32);
}

void SyncCryptoTest::base64Url_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // null: refused
    // QByteArray("") is empty but not null, so this row counts as accepted and expects empty
    // output.
    QTest::newRow("empty") << QString() << QByteArray("");
    // '-' and '_' take the places of '+' and '/'. Three characters carry 18 bits: two whole bytes
    // plus 2 spare bits.
    QTest::newRow("url alphabet") << QStringLiteral("-_8") << QByteArray::fromHex("fbff");
    // Three characters leave a group of four one short, so the decoder behaves as if a single '='
    // were there, giving 2 bytes.
    QTest::newRow("one pad restored") << QStringLiteral("YWI") << QByteArray("ab");
    // Two characters carry 12 bits, enough for one whole byte.
    QTest::newRow("two pads restored") << QStringLiteral("YQ") << QByteArray("a");
    // The encoder omits padding, so base64Url skips the re-encoding check for this row.
    QTest::newRow("padding given is fine") << QStringLiteral("YQ==") << QByteArray("a");
    // Five characters are one full group plus one character. A lone character carries only 6 bits,
    // which is no whole byte, so the text is refused.
    QTest::newRow("remainder of one") << QStringLiteral("YWJjZ") << QByteArray();
    QTest::newRow("white space") << QStringLiteral("YW I") << QByteArray();
    QTest::newRow("outside the alphabet") << QStringLiteral("YW*j") << QByteArray();
    QTest::newRow("padding inside") << QStringLiteral("Y=Jj") << QByteArray();
    QTest::newRow("non-ASCII") << QStringLiteral("YWé") << QByteArray();
    const QByteArray thirtyTwo(32, '\xfe');
    // 32 bytes are 10 three-byte groups (40 characters) plus 2 leftover bytes (3 characters),
    // giving 43 characters without padding. The expected text is produced by Qt's own URL-safe
    // encoder.
    QTest::newRow("32 bytes are 43 characters")
        << QString::fromLatin1(thirtyTwo.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        << thirtyTwo;
}

void SyncCryptoTest::base64Url()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // std::nullopt means the text was refused.
    const std::optional<QByteArray> decoded = base64UrlDecode(text);
    // Refusal rows are marked by a null QByteArray. The "empty" row's array is not null, so it
    // goes on to the decode check.
    if (bytes.isNull()) {
        QVERIFY(!decoded);
        return;
    }
    QVERIFY(decoded);
    QCOMPARE(*decoded, bytes);
    // base64UrlEncode writes no '=' padding, so only unpadded texts can be expected to encode back
    // to the same text.
    if (!text.contains(QLatin1Char('=')))
        QCOMPARE(base64UrlEncode(bytes), text);
}

QTEST_GUILESS_MAIN(SyncCryptoTest)
#include "tst_synccrypto.moc"
