// SPDX-License-Identifier: MIT
#include "lumora/FileStore.h"
#include "lumora/LumoraDeviceIdentity.h"
#include "lumora/LumoraSyncConstants.h"
#include "lumora/LumoraSyncTextHash.h"
#include "lumora/PromptRewriteInstructions.h"
#include "lumora/UserDefaults.h"

#include <QJsonValue>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace lumora;

// Checks the device identifier stored in UserDefaults, the sync text hash, the relay base URL
// constant, and the fixed layout of the rewrite prompt.
class SyncIdentityTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deviceIdentifierIsMadeOnceAndKept_data();
    void deviceIdentifierIsMadeOnceAndKept();
    void textHashIsSha256OfUtf8_data();
    void textHashIsSha256OfUtf8();
    void relayDefaultIsAnHttpsHost();
    void rewritePromptHasItsFixedShape();
    void rewritePromptAppendsTheTranscriptUnchanged_data();
    void rewritePromptAppendsTheTranscriptUnchanged();
};

void SyncIdentityTest::deviceIdentifierIsMadeOnceAndKept_data()
{
    QTest::addColumn<QJsonValue>("stored"); // Undefined: nothing stored
    QTest::addColumn<QString>("expected");  // empty: a fresh identifier
    // Whether resolveStableDeviceID reports that it discarded an unusable stored value.
    QTest::addColumn<bool>("reportedReplaced");
    // With no stored value, a fresh UUID is made and the result is not reported as a replacement.
    QTest::newRow("nothing stored") << QJsonValue(QJsonValue::Undefined) << QString() << false;
    // Text made only of whitespace is treated like no value: a fresh identifier is made, but
    // replacedUnusable stays false.
    QTest::newRow("blanks and newlines") << QJsonValue(QStringLiteral(" \n\t ")) << QString() << false;
    QTest::newRow("empty") << QJsonValue(QString()) << QString() << false;
    // A stored value that is not a JSON string is also treated as absent rather than as replaced.
    QTest::newRow("not text") << QJsonValue(42) << QString() << false;
    // A header loses blanks at the ends and cannot carry control characters: signatures
    // made with such an identifier would fail for ever.
    QTest::newRow("padded: replaced") << QJsonValue(QStringLiteral(" mac-1 ")) << QString() << true;
    // U+0001 is a control character, so this text is discarded just like the padded one.
    QTest::newRow("control character: replaced") << QJsonValue(QStringLiteral("mac\u00011")) << QString() << true;
    // A blank between other characters is allowed; only blanks at the ends and control characters
    // cause replacement.
    QTest::newRow("inner blank kept") << QJsonValue(QStringLiteral("my mac")) << QStringLiteral("my mac") << false;
    // The stored text is not required to be a UUID; any other text is returned as it stands.
    QTest::newRow("any other text") << QJsonValue(QStringLiteral("not-a-uuid")) << QStringLiteral("not-a-uuid")
                                    << false;
}

void SyncIdentityTest::deviceIdentifierIsMadeOnceAndKept()
{
    QFETCH(QJsonValue, stored);
    QFETCH(QString, expected);
    QFETCH(bool, reportedReplaced);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    // UserDefaults is backed by a JSON file inside a temporary directory, which is deleted when
    // the directory object goes out of scope.
    UserDefaults defaults(path);
    // The key is set only for defined values, so the "nothing stored" row really has no key.
    if (!stored.isUndefined())
        defaults.setValue(QStringLiteral("LumoraSyncDeviceID"), stored);

    // Resolving may write a new identifier into defaults, and the checks below rely on that write.
    const LumoraDeviceIdentity::ResolvedDeviceID resolved = LumoraDeviceIdentity::resolveStableDeviceID(defaults);
    QCOMPARE(resolved.replacedUnusable, reportedReplaced);
    const QString first = resolved.id;
    if (expected.isEmpty()) {
        const auto id = parseUuid(first);
        // Parsing and then formatting again with uuidText must reproduce the exact text, so a
        // lower-case or braced UUID would fail this check.
        QVERIFY2(id && uuidText(*id) == first, qPrintable(first)); // an upper-case UUID text
    } else {
        QCOMPARE(first, expected);
    }
    // Kept: the same again, also for another process reading the file.
    QCOMPARE(LumoraDeviceIdentity::stableDeviceID(defaults), first);
    // A new UserDefaults over the same path sees only what reached the file, not the first
    // instance's memory.
    UserDefaults reread(path);
    QCOMPARE(reread.string(QStringLiteral("LumoraSyncDeviceID")), std::optional(first));
}

void SyncIdentityTest::textHashIsSha256OfUtf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // A null QString hashes as zero bytes of UTF-8.
    QTest::newRow("empty") << QString()
                           << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QStringLiteral("abc")
                         << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("precomposed") << QStringLiteral("caf\u00e9")
                                 << QStringLiteral("850f7dc43910ff890f8879c0ed26fe697c93a067ad93a7d50f466a7028a9bf4e");
    // The precomposed and decomposed spellings give different digests, so the text is hashed as
    // its raw UTF-8 without Unicode normalisation.
    QTest::newRow("decomposed") << QStringLiteral("cafe\u0301")
                                << QStringLiteral("81ef060bcd98adc7824eb5c1ada83c32491b16018e11e79f00ab9d09e04b015a");
}

void SyncIdentityTest::textHashIsSha256OfUtf8()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    // LumoraSyncTextHash::sha256 returns the digest as lower-case hex text.
    QCOMPARE(LumoraSyncTextHash::sha256(text), digest);
}

void SyncIdentityTest::relayDefaultIsAnHttpsHost()
{
    // The constant is a Latin-1 character string rather than a QString.
    const QString text = QString::fromLatin1(LumoraSyncConstants::relayDefaultBaseURL);
    // StrictMode makes invalid characters leave the URL invalid instead of being corrected
    // quietly.
    const QUrl url(text, QUrl::StrictMode);
    QVERIFY2(url.isValid() && !url.isRelative(), qPrintable(text));
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QVERIFY(!url.host().isEmpty());
    // The base URL has no path at all, not even "/", and the next check also rules out a trailing
    // slash.
    QCOMPARE(url.path(), QString());
    QVERIFY(!text.endsWith(QLatin1Char('/')));
}

void SyncIdentityTest::rewritePromptHasItsFixedShape()
{
    // An empty transcript yields the instruction text alone, which is the fixed part every prompt
    // starts with.
    const QString instructions = PromptRewriteInstructions::prompt(QString());
    for (const QChar c : instructions)
        QVERIFY(c.unicode() < 0x80);
    QVERIFY(instructions.startsWith(
        QStringLiteral("Reduce dictated text to the cleanest short version of the utterance. ")));
    QVERIFY(instructions.endsWith(QStringLiteral("\n\nText:\n")));

    // The text ends in '\n', so splitting leaves one empty last element, which takeLast removes
    // and checks.
    QStringList lines = instructions.split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString()); // every line ends in a line feed
    QCOMPARE(lines.size(), 35);
    QCOMPARE(lines.at(1), QString());
    QCOMPARE(lines.at(2), QStringLiteral("Rules:"));
    for (int i = 3; i < 14; ++i)
        QVERIFY2(lines.at(i).startsWith(QStringLiteral("- ")), qPrintable(lines.at(i)));
    QCOMPARE(lines.at(14), QString());
    QCOMPARE(lines.at(15), QStringLiteral("Examples:"));
    for (int example = 0; example < 6; ++example) {
        const QString input = lines.at(16 + 3 * example);
        const QString output = lines.at(17 + 3 * example);
        QVERIFY2(input.startsWith(QStringLiteral("Input: \"")) && input.endsWith(QLatin1Char('"')), qPrintable(input));
        QVERIFY2(output.startsWith(QStringLiteral("Output: \"")) && output.endsWith(QLatin1Char('"')),
                 qPrintable(output));
        QCOMPARE(lines.at(18 + 3 * example), QString()); // the blank after each, the last before "Text:"
    }
    QCOMPARE(lines.at(34), QStringLiteral("Text:"));
}

void SyncIdentityTest::rewritePromptAppendsTheTranscriptUnchanged_data()
{
    QTest::addColumn<QString>("transcript");
    QTest::newRow("plain") << QStringLiteral("open the readme");
    // Leading blanks, inner newlines and a trailing newline must all survive.
    QTest::newRow("padding and newlines kept") << QStringLiteral("  two\nlines \n");
    // The transcript contains the prompt's own markers and quotes plus a non-ASCII letter, so any
    // escaping or trimming would show up here.
    QTest::newRow("quotes and markers") << QStringLiteral("\"Text:\" Rules: ü");
}

void SyncIdentityTest::rewritePromptAppendsTheTranscriptUnchanged()
{
    QFETCH(QString, transcript);
    // The prompt is the instruction text concatenated with the transcript exactly as given.
    QCOMPARE(PromptRewriteInstructions::prompt(transcript), PromptRewriteInstructions::prompt(QString()) + transcript);
}

QTEST_GUILESS_MAIN(SyncIdentityTest)
#include "tst_syncidentity.moc"
