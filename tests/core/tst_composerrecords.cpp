// SPDX-License-Identifier: MIT
#include "lumora/ComposerRequest.h"
#include "lumora/ComposerResponse.h"
#include "lumora/DebugWindowFrameResponse.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"

#include <QTest>

#include <functional>
#include <QTimeZone>

using namespace lumora;

// Checks the JSON coding of the composer's request and response records and of the debug
// window-frame response. On encoding it checks key order and the omission of absent optionals; it
// also checks exact round trips and which malformed inputs fail with a DecodingError naming the
// offending key path. ComposerRequest and ComposerResponse pass through toJson/fromJson with
// JsonCoding encode/decodeObject, while DebugWindowFrameResponse converts to and from bytes
// itself. The disposition and window-target parsers must accept only the exact lower-case
// spellings and map back through rawValue. A last pass damages good files byte by byte and allows
// only DecodingError to escape.
class ComposerRecordsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestFileHasSortedKeysAndNoAbsentOptionals();
    void requestRoundTrips_data();
    void requestRoundTrips();
    void requestDecoding_data();
    void requestDecoding();
    void responseRoundTripsAndKeyOrder();
    void responseDecoding_data();
    void responseDecoding();
    void dispositionRawTexts_data();
    void dispositionRawTexts();
    void equalityIsCanonicalAndDatesAreWholeSeconds();
    void windowTargetRawTexts_data();
    void windowTargetRawTexts();
    void windowFrameDecoding_data();
    void windowFrameDecoding();
    void windowFrameOnNoScreenRoundTrips();
    void windowFrameRefusesNonFiniteNumbers();
    void damagedFilesOnlyFailToDecode_data();
    void damagedFilesOnlyFailToDecode();
};

// The optional milliseconds argument lets the fractional-second tests build dates that encoding is
// expected to truncate.
static QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// This fixed id is shared by fullRequest and the decoding rows, so every row that decodes
// successfully can be compared against it.
static const QUuid requestId = QUuid::fromString(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));

// Every optional is filled in, so the key-order check sees all seven keys at once.
static ComposerRequest fullRequest()
{
    return {requestId,
            utc(2025, 3, 1, 9, 30, 5),
            QStringLiteral("/home/ada/project"),
            QStringLiteral("Fix the build/test step\n\"quoted\" é"),
            QStringLiteral("/tmp/prompt.md"),
            QStringLiteral("XTerm"),
            4242};
}

void ComposerRecordsTest::requestFileHasSortedKeysAndNoAbsentOptionals()
{
    ComposerRequest request = fullRequest();
    const QByteArray full = JsonCoding::encode(request.toJson());
    const QList<QByteArray> keys = {
        "createdAt",           "cwd", "filePath", "id", "initialText", "sourceApplicationBundleIdentifier",
        "sourceApplicationPID"};
    qsizetype previous = -1;
    // The search pattern includes the space before the colon that JsonCoding::encode writes. A
    // missing key gives indexOf −1, which is never greater than previous (which starts at −1), so
    // an absent key fails just as a misordered one does.
    for (const QByteArray &key : keys) {
        const qsizetype at = full.indexOf("\"" + key + "\" :");
        QVERIFY2(at > previous, key.constData());
        previous = at;
    }
    QVERIFY(full.contains(R"("id" : "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")"));
    // createdAt is written in ISO 8601 with a trailing Z and no fractional part.
    QVERIFY(full.contains(R"("createdAt" : "2025-03-01T09:30:05Z")"));
    QVERIFY(full.contains(R"("sourceApplicationPID" : 4242)"));
    // The encoder escapes the slash in the text as \/.
    QVERIFY(full.contains(R"(build\/test)"));

    request.cwd.reset();
    request.filePath.reset();
    request.sourceApplicationBundleIdentifier.reset();
    request.sourceApplicationPID.reset();
    const QByteArray minimal = JsonCoding::encode(request.toJson());
    // "sourceApplication" matches both the bundle-identifier key and the PID key, and the "null"
    // check requires absent optionals to be left out rather than written as null.
    for (const char *absent : {"cwd", "filePath", "sourceApplication", "null"})
        QVERIFY2(!minimal.contains(absent), absent);
}

void ComposerRecordsTest::requestRoundTrips_data()
{
    QTest::addColumn<ComposerRequest>("request");
    QTest::newRow("every field") << fullRequest();
    ComposerRequest minimal = fullRequest();
    minimal.cwd.reset();
    minimal.filePath.reset();
    minimal.sourceApplicationBundleIdentifier.reset();
    minimal.sourceApplicationPID.reset();
    QTest::newRow("optionals absent") << minimal;
    ComposerRequest extremes = fullRequest();
    extremes.initialText.clear();
    // The lowest int32 value exercises the negative end of the PID range through a round trip.
    extremes.sourceApplicationPID = std::numeric_limits<qint32>::min();
    QTest::newRow("empty text, lowest pid") << extremes;
}

void ComposerRecordsTest::requestRoundTrips()
{
    QFETCH(ComposerRequest, request);
    const QByteArray bytes = JsonCoding::encode(request.toJson());
    QCOMPARE(ComposerRequest::fromJson(JsonCoding::decodeObject(bytes)), request);
}

static const char *validRequest =
    R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","createdAt":"2025-03-01T09:30:05Z","initialText":"hi")";

void ComposerRecordsTest::requestDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    // In each row, an empty string means decoding must succeed; otherwise the error's path must
    // equal this key. The head has no closing brace, so rows can append members before adding "}".
    QTest::addColumn<QString>("failingKey"); // empty: decodes
    const QByteArray head = validRequest;
    QTest::newRow("required only") << head + "}" << QString();
    QTest::newRow("unknown key ignored") << head + R"(,"colour":"blue"})" << QString();
    QTest::newRow("null optionals are absent") << head + R"(,"cwd":null,"sourceApplicationPID":null})" << QString();
    // The id decodes to the same value as requestId despite its case, and a numeric createdAt of 0
    // is accepted in place of a date string.
    QTest::newRow("lower-case id") << QByteArray(
        R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","createdAt":0,"initialText":""})")
                                   << QString();
    QTest::newRow("pid at int32 max") << head + R"(,"sourceApplicationPID":2147483647})" << QString();
    QTest::newRow("no initialText") << QByteArray(R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","createdAt":0})")
                                    << QStringLiteral("initialText");
    QTest::newRow("null initialText") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","createdAt":0,"initialText":null})")
                                      << QStringLiteral("initialText");
    QTest::newRow("no id") << QByteArray(R"({"createdAt":0,"initialText":""})") << QStringLiteral("id");
    QTest::newRow("id no uuid") << QByteArray(R"({"id":"request-1","createdAt":0,"initialText":""})")
                                << QStringLiteral("id");
    QTest::newRow("createdAt word") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","createdAt":"tomorrow","initialText":""})")
                                    << QStringLiteral("createdAt");
    // 2147483647 (from the row above) is still accepted, but one more overflows int32 and is
    // refused under the PID key rather than being wrapped around.
    QTest::newRow("pid above int32") << head + R"(,"sourceApplicationPID":2147483648})"
                                     << QStringLiteral("sourceApplicationPID");
    QTest::newRow("pid as text") << head + R"(,"sourceApplicationPID":"42"})" << QStringLiteral("sourceApplicationPID");
    QTest::newRow("cwd as number") << head + R"(,"cwd":1})" << QStringLiteral("cwd");
}

void ComposerRecordsTest::requestDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failingKey);
    // Successful rows all lack cwd or give it as null, hence the nullopt check. Any exception
    // other than DecodingError escapes and fails the test.
    try {
        const ComposerRequest request = ComposerRequest::fromJson(JsonCoding::decodeObject(json));
        QVERIFY2(failingKey.isEmpty(), "decoded although it should fail");
        QCOMPARE(request.id, requestId);
        QCOMPARE(request.cwd, std::nullopt);
    } catch (const DecodingError &error) {
        QVERIFY2(!failingKey.isEmpty(), qPrintable(error.message()));
        QCOMPARE(error.path(), failingKey);
    }
}

void ComposerRecordsTest::responseRoundTripsAndKeyOrder()
{
    const ComposerResponse submitted{requestId, utc(2025, 3, 1, 9, 31, 0), ComposerResponse::Disposition::Submitted,
                                     QStringLiteral("done/now")};
    const QByteArray bytes = JsonCoding::encode(submitted.toJson());
    // The three comparisons together require the keys in alphabetical order: disposition, id,
    // respondedAt, updatedText.
    QVERIFY(bytes.indexOf("\"disposition\"") < bytes.indexOf("\"id\""));
    QVERIFY(bytes.indexOf("\"id\"") < bytes.indexOf("\"respondedAt\""));
    QVERIFY(bytes.indexOf("\"respondedAt\"") < bytes.indexOf("\"updatedText\""));
    QVERIFY(bytes.contains(R"("disposition" : "submitted")"));
    QCOMPARE(ComposerResponse::fromJson(JsonCoding::decodeObject(bytes)), submitted);

    const ComposerResponse cancelled{requestId, utc(2025, 3, 1, 9, 31, 0), ComposerResponse::Disposition::Cancelled,
                                     std::nullopt};
    const QByteArray cancelledBytes = JsonCoding::encode(cancelled.toJson());
    // Absent updatedText is omitted from the output entirely, and the decoded response still
    // compares equal.
    QVERIFY(!cancelledBytes.contains("updatedText"));
    QCOMPARE(ComposerResponse::fromJson(JsonCoding::decodeObject(cancelledBytes)), cancelled);
}

void ComposerRecordsTest::responseDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failingKey");
    // The ".5" fraction in respondedAt survives decoding as 500 ms, which the success branch
    // checks below.
    QTest::newRow("submitted without text") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","respondedAt":"2025-03-01T09:30:05.5Z","disposition":"submitted"})")
                                            << QString();
    // Disposition texts are matched exactly: both a different case and a different spelling are
    // refused.
    QTest::newRow("capitalised disposition")
        << QByteArray(R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","respondedAt":0,"disposition":"Submitted"})")
        << QStringLiteral("disposition");
    QTest::newRow("unknown disposition") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","respondedAt":0,"disposition":"canceled"})")
                                         << QStringLiteral("disposition");
    QTest::newRow("no respondedAt") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","disposition":"cancelled"})")
                                    << QStringLiteral("respondedAt");
    QTest::newRow("text of wrong type") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","respondedAt":0,"disposition":"submitted","updatedText":["a"]})")
                                        << QStringLiteral("updatedText");
}

void ComposerRecordsTest::responseDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failingKey);
    try {
        const ComposerResponse response = ComposerResponse::fromJson(JsonCoding::decodeObject(json));
        QVERIFY2(failingKey.isEmpty(), "decoded although it should fail");
        QCOMPARE(response.updatedText, std::nullopt);
        QCOMPARE(response.respondedAt, utc(2025, 3, 1, 9, 30, 5, 500));
    } catch (const DecodingError &error) {
        QVERIFY2(!failingKey.isEmpty(), qPrintable(error.message()));
        QCOMPARE(error.path(), failingKey);
    }
}

void ComposerRecordsTest::dispositionRawTexts_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("expected"); // -1: no value
    QTest::newRow("submitted") << QStringLiteral("submitted") << int(ComposerResponse::Disposition::Submitted);
    QTest::newRow("cancelled") << QStringLiteral("cancelled") << int(ComposerResponse::Disposition::Cancelled);
    QTest::newRow("upper case") << QStringLiteral("CANCELLED") << -1;
    QTest::newRow("padded") << QStringLiteral(" submitted") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void ComposerRecordsTest::dispositionRawTexts()
{
    QFETCH(QString, raw);
    QFETCH(int, expected);
    const auto parsed = parseDisposition(raw);
    // A missing parse result maps to the −1 sentinel, so a single comparison covers both accepted
    // and refused texts.
    QCOMPARE(parsed ? int(*parsed) : -1, expected);
    // Each accepted value must map back through rawValue to exactly the text it was parsed from.
    if (parsed)
        QCOMPARE(rawValue(*parsed), raw);
}

void ComposerRecordsTest::equalityIsCanonicalAndDatesAreWholeSeconds()
{
    ComposerRequest precomposed = fullRequest();
    precomposed.initialText = QStringLiteral("caf\u00e9");
    ComposerRequest decomposed = precomposed;
    decomposed.initialText = QStringLiteral("cafe\u0301");
    // "café" in precomposed and decomposed forms compares equal, so request equality compares text
    // canonically rather than code unit by code unit.
    QCOMPARE(precomposed, decomposed);
    decomposed.filePath.reset();
    // A single differing optional still breaks equality, which shows that the check above is not
    // vacuous.
    QVERIFY(!(precomposed == decomposed));

    ComposerRequest fractional = fullRequest();
    fractional.createdAt = utc(2025, 3, 1, 9, 30, 5, 750);
    const ComposerRequest read =
        ComposerRequest::fromJson(JsonCoding::decodeObject(JsonCoding::encode(fractional.toJson())));
    // 750 ms is dropped on encoding, truncating to 09:30:05 rather than rounding up to 09:30:06.
    QCOMPARE(read.createdAt, utc(2025, 3, 1, 9, 30, 5));
    // Dates are compared exactly, without the canonical treatment that text gets, so the truncated
    // copy differs from the original.
    QVERIFY(!(read == fractional));
}

void ComposerRecordsTest::windowTargetRawTexts_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("valid");
    QTest::newRow("preferences") << QStringLiteral("preferences") << true;
    QTest::newRow("capitalised") << QStringLiteral("Preferences") << false;
    QTest::newRow("main") << QStringLiteral("main") << false;
}

void ComposerRecordsTest::windowTargetRawTexts()
{
    QFETCH(QString, raw);
    QFETCH(bool, valid);
    const auto target = parseDebugWindowTarget(raw);
    QCOMPARE(target.has_value(), valid);
    if (valid)
        QCOMPARE(rawValue(*target), raw);
}

void ComposerRecordsTest::windowFrameDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failingKey");
    // Both successful rows share these frames. The content frame is shorter than the outer frame
    // (452 vs 480) so that a swap of the two would be noticed.
    const QByteArray frames =
        R"("frame":{"x":10,"y":20.5,"width":640,"height":480},"contentFrame":{"x":10,"y":20.5,"width":640,"height":452})";
    QTest::newRow("no screen") << R"({"target":"preferences","windowNumber":77,)" + frames + "}" << QString();
    QTest::newRow("null screen, unknown key")
        << R"({"target":"preferences","windowNumber":77,"extra":1,"screenVisibleFrame":null,)" + frames + "}"
        << QString();
    QTest::newRow("target main") << R"({"target":"main","windowNumber":77,)" + frames + "}" << QStringLiteral("target");
    QTest::newRow("no contentFrame") << QByteArray(
        R"({"target":"preferences","windowNumber":77,"frame":{"x":0,"y":0,"width":1,"height":1}})")
                                     << QStringLiteral("contentFrame");
    QTest::newRow("rect without height")
        << R"({"target":"preferences","windowNumber":77,"screenVisibleFrame":{"x":0,"y":0,"width":1},)" + frames + "}"
        << QStringLiteral("screenVisibleFrame.height");
    QTest::newRow("fractional window number")
        << R"({"target":"preferences","windowNumber":7.5,)" + frames + "}" << QStringLiteral("windowNumber");
    // The explicit length of 3 keeps the leading NUL byte, which an implicit C-string length would
    // stop at.
    QTest::newRow("not json") << QByteArray("\x00{\xff", 3) << QString(); // fails without a key
}

void ComposerRecordsTest::windowFrameDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failingKey);
    // The leading-brace test excludes the not-JSON row, whose empty key here means a keyless
    // failure rather than success.
    const bool shouldDecode = failingKey.isEmpty() && json.startsWith('{');
    try {
        const auto response = DebugWindowFrameResponse::fromJsonBytes(json);
        QVERIFY2(shouldDecode, "decoded although it should fail");
        QCOMPARE(response.screenVisibleFrame, std::nullopt);
        QCOMPARE(response.windowNumber, 77);
        QCOMPARE(response.frame, (DebugWindowRect{10.0, 20.5, 640.0, 480.0}));
    } catch (const DecodingError &error) {
        QVERIFY2(!shouldDecode, qPrintable(error.message()));
        QCOMPARE(error.path(), failingKey);
    }
}

void ComposerRecordsTest::windowFrameOnNoScreenRoundTrips()
{
    DebugWindowFrameResponse response{
        DebugWindowTarget::Preferences, 9007199254740993LL, {0, -20, 640, 480}, {0, -20, 640, 452}, std::nullopt};
    QByteArray bytes = response.toJsonBytes();
    QVERIFY(!bytes.contains("screenVisibleFrame"));
    // toJsonBytes writes compact JSON, unlike the spaced output of JsonCoding::encode seen in the
    // earlier tests.
    QVERIFY(!bytes.contains('\n')); // compact
    QCOMPARE(DebugWindowFrameResponse::fromJsonBytes(bytes), response);

    // The second pass adds a screen frame with a fractional width, checking that the key appears
    // and that non-integer rects round-trip.
    response.screenVisibleFrame = DebugWindowRect{0, 0, 1280.25, 775};
    bytes = response.toJsonBytes();
    QVERIFY(bytes.contains("\"target\":\"preferences\""));
    QCOMPARE(DebugWindowFrameResponse::fromJsonBytes(bytes), response);
}

void ComposerRecordsTest::windowFrameRefusesNonFiniteNumbers()
{
    const DebugWindowFrameResponse response{
        DebugWindowTarget::Preferences, 1, {0, 0, qInf(), 1}, {0, 0, 1, 1}, std::nullopt};
    // An infinite width has no JSON form, so encoding has to throw EncodingError instead of
    // writing a value.
    QVERIFY_THROWS_EXCEPTION(EncodingError, response.toJsonBytes());
}

// Every truncation of a good file, and the file with any one byte replaced, either decodes
// or fails with DecodingError: nothing else escapes and nothing crashes.
void ComposerRecordsTest::damagedFilesOnlyFailToDecode_data()
{
    // Storing the decoder as a std::function column lets one loop damage all three record types.
    QTest::addColumn<std::function<void(const QByteArray &)>>("decode");
    QTest::addColumn<QByteArray>("good");
    using Decode = std::function<void(const QByteArray &)>;
    QTest::newRow("request") << Decode([](const QByteArray &b) {
        ComposerRequest::fromJson(JsonCoding::decodeObject(b));
    }) << JsonCoding::encode(fullRequest().toJson());
    const ComposerResponse response{requestId, utc(2025, 3, 1, 9, 31, 0), ComposerResponse::Disposition::Submitted,
                                    QStringLiteral("a/b \u00e9")};
    QTest::newRow("response") << Decode([](const QByteArray &b) {
        ComposerResponse::fromJson(JsonCoding::decodeObject(b));
    }) << JsonCoding::encode(response.toJson());
    const DebugWindowFrameResponse frame{
        DebugWindowTarget::Preferences, 12, {0, 1, 2, 3}, {0, 1, 2, 2}, DebugWindowRect{0, 0, 9, 9}};
    QTest::newRow("window frame") << Decode([](const QByteArray &b) { DebugWindowFrameResponse::fromJsonBytes(b); })
                                  << frame.toJsonBytes();
}

void ComposerRecordsTest::damagedFilesOnlyFailToDecode()
{
    QFETCH(std::function<void(const QByteArray &)>, decode);
    QFETCH(QByteArray, good);
    const auto attempt = [&](const QByteArray &bytes) {
        try {
            // A DecodingError is the accepted outcome for damaged input and is swallowed; any
            // other exception or a crash fails the test.
            decode(bytes);
        } catch (const DecodingError &) {
        }
    };
    // Every proper prefix is tried, from the empty string up to one byte short of the good file.
    for (qsizetype length = 0; length < good.size(); ++length)
        attempt(good.left(length));
    for (qsizetype at = 0; at < good.size(); ++at) {
        // Each position is overwritten in turn with a quote, a closing brace, a digit, a NUL, 0xff
        // and a minus sign, giving six damaged copies per byte.
        for (const char replacement : {'"', '}', '0', '\0', '\xff', '-'}) {
            QByteArray damaged = good;
            damaged[at] = replacement;
            attempt(damaged);
        }
    }
}

// No widgets are involved, so this test runs without a GUI application.
QTEST_GUILESS_MAIN(ComposerRecordsTest)
#include "tst_composerrecords.moc"
