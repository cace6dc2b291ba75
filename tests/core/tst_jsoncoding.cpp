// SPDX-License-Identifier: MIT
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"

#include <QTest>
#include <QTimeZone>

using namespace lumora;

// Tests for the date conversions, the encoder, JsonWriter and JsonReader; the shared rule is that
// what the encoder writes decodes back to the same value.
class JsonCodingTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesDates_data();
    void decodesDates();
    void refusesNonDates_data();
    void refusesNonDates();
    void writesWholeSecondsInUtc();
    void encoderSortsKeysAndEscapesSlashes();
    void byteOrderMarkSurvivesTheRoundTrip();
    void encoderWritesStringsExactly_data();
    void encoderWritesStringsExactly();
    void encoderRefusesNonFiniteNumbers();
    void arrayInPartsEqualsTheWholeArray_data();
    void arrayInPartsEqualsTheWholeArray();
    void readerRules_data();
    void readerRules();
    void integerBounds_data();
    void integerBounds();
    void writerLeavesOutAbsentOptionals();
    void decodeObjectTakesArbitraryBytes_data();
    void decodeObjectTakesArbitraryBytes();
};

// Builds a UTC date; milliseconds default to zero so whole-second dates read naturally.
static QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

void JsonCodingTest::decodesDates_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QDateTime>("expected");
    // An ISO 8601 string with "Z" or a numeric offset is converted to UTC: 11:30:05+02:00 becomes
    // 09:30:05Z, and 04:00:05-05:30 adds five and a half hours to give the same 09:30:05Z.
    QTest::newRow("fraction") << QJsonValue(QStringLiteral("2025-03-01T09:30:05.250Z"))
                              << utc(2025, 3, 1, 9, 30, 5, 250);
    QTest::newRow("whole second") << QJsonValue(QStringLiteral("2025-03-01T09:30:05Z")) << utc(2025, 3, 1, 9, 30, 5);
    QTest::newRow("offset honoured") << QJsonValue(QStringLiteral("2025-03-01T11:30:05+02:00"))
                                     << utc(2025, 3, 1, 9, 30, 5);
    QTest::newRow("negative offset") << QJsonValue(QStringLiteral("2025-03-01T04:00:05-05:30"))
                                     << utc(2025, 3, 1, 9, 30, 5);
    // Numbers count seconds from 2001-01-01T00:00:00Z: 0 is that instant, 86400.5 is one day and
    // half a second later, and -1 is one second before, on 2000-12-31.
    QTest::newRow("reference zero") << QJsonValue(0) << utc(2001, 1, 1, 0, 0, 0);
    QTest::newRow("reference with fraction") << QJsonValue(86400.5) << utc(2001, 1, 2, 0, 0, 0, 500);
    QTest::newRow("negative reference") << QJsonValue(-1) << utc(2000, 12, 31, 23, 59, 59);
}

void JsonCodingTest::decodesDates()
{
    QFETCH(QJsonValue, value);
    QFETCH(QDateTime, expected);
    QCOMPARE(JsonCoding::decodeDate(value), expected);
}

void JsonCodingTest::refusesNonDates_data()
{
    QTest::addColumn<QJsonValue>("value");
    // Refused inputs include strings that lack a time or a zone, strings with an impossible month,
    // values that are neither strings nor numbers, and a number too large for any date.
    QTest::newRow("word") << QJsonValue(QStringLiteral("tomorrow"));
    QTest::newRow("date without time") << QJsonValue(QStringLiteral("2025-03-01"));
    QTest::newRow("boolean") << QJsonValue(true);
    QTest::newRow("no zone") << QJsonValue(QStringLiteral("2025-03-01T09:30:05"));
    QTest::newRow("month 13") << QJsonValue(QStringLiteral("2025-13-01T09:30:05Z"));
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("object") << QJsonValue(QJsonObject{{QStringLiteral("a"), 1}});
    QTest::newRow("number beyond any date") << QJsonValue(1e300);
}

void JsonCodingTest::refusesNonDates()
{
    QFETCH(QJsonValue, value);
    try {
        // The second argument is the key path that the DecodingError reports.
        JsonCoding::decodeDate(value, QStringLiteral("createdAt"));
        QFAIL("a non-date was accepted");
    } catch (const DecodingError &error) {
        // Every kind of refusal gets this one message, whatever the type of the value.
        QCOMPARE(error.message(),
                 QStringLiteral("Expected an ISO 8601 date string or a numeric reference-date timestamp."));
        QCOMPARE(error.path(), QStringLiteral("createdAt"));
    }
}

void JsonCodingTest::writesWholeSecondsInUtc()
{
    // dateText drops the milliseconds instead of rounding them: 05.750 is written as 05, not 06.
    const QDateTime date = utc(2025, 3, 1, 9, 30, 5, 750);
    QCOMPARE(JsonCoding::dateText(date), QStringLiteral("2025-03-01T09:30:05Z"));
    // dateValue writes the same whole-second text, so decoding it gives back 09:30:05 with no
    // fraction.
    QCOMPARE(JsonCoding::decodeDate(JsonCoding::dateValue(date)), utc(2025, 3, 1, 9, 30, 5));
    // A local time is written in UTC.
    const QDateTime local(QDate(2025, 3, 1), QTime(11, 30, 5), QTimeZone(2 * 3600));
    QCOMPARE(JsonCoding::dateText(local), QStringLiteral("2025-03-01T09:30:05Z"));
    // Before 1970 the fraction still rounds down.
    QCOMPARE(JsonCoding::dateText(utc(1969, 12, 31, 23, 59, 59, 500)), QStringLiteral("1969-12-31T23:59:59Z"));
}

void JsonCodingTest::encoderSortsKeysAndEscapesSlashes()
{
    // set returns the writer itself, so the calls can be chained; the keys are given out of order
    // on purpose.
    JsonWriter writer;
    writer.set(QStringLiteral("zeta"), QStringLiteral("a/b"))
        .set(QStringLiteral("alpha"), 1)
        .set(QStringLiteral("Beta"),
             QJsonObject{{QStringLiteral("y"), true},
                         {QStringLiteral("x"), QJsonArray{1.5, QStringLiteral("\"q\"\n")}}});
    const QByteArray text = JsonCoding::encode(writer.object());
    // The encoder writes a space on each side of the colon and escapes every '/' as "\/".
    const QByteArray escaped = "\"zeta\" : \"a\\/b\"";
    QVERIFY2(text.contains(escaped), text.constData());
    // Keys are sorted by UTF-16 code units, so "Beta" comes before "alpha" and "zeta"; nested
    // objects are sorted too, "x" before "y".
    const qsizetype beta = text.indexOf("\"Beta\"");
    const qsizetype alpha = text.indexOf("\"alpha\"");
    const qsizetype zeta = text.indexOf("\"zeta\"");
    QVERIFY(beta >= 0 && beta < alpha && alpha < zeta); // code-unit order: upper case first
    QVERIFY(text.indexOf("\"x\"") < text.indexOf("\"y\""));
    // A quote and a newline inside a string nested in an array are escaped like top-level ones.
    const QByteArray quoted = "\"\\\"q\\\"\\n\"";
    QVERIFY(text.contains(quoted));
    QVERIFY(text.contains('\n')); // pretty-printed
    // What is written reads back to the same value.
    QCOMPARE(JsonCoding::decodeObject(text), writer.object());
}

void JsonCodingTest::byteOrderMarkSurvivesTheRoundTrip()
{
    // Qt's reader drops a raw U+FEFF at the start of a string without escapes; the writer
    // must not rely on it.
    const QString text = QStringLiteral("\uFEFFfirst line");
    // The mark is the first character of a string that has no other escapes, which is the case the
    // reader would drop; the encoder must escape it for the text to come back whole.
    const QJsonObject object{{QStringLiteral("initialText"), text}};
    QCOMPARE(JsonCoding::decodeObject(JsonCoding::encode(object)).value(QStringLiteral("initialText")).toString(),
             text);
}

void JsonCodingTest::encoderWritesStringsExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");
    // A null QString is written as an empty string, not as null.
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
    QTest::newRow("plain") << QStringLiteral("abc def") << QByteArray(R"("abc def")");
    // Escapes at the first and last positions: a quote at the start, a backslash at the end and
    // the slash between them.
    QTest::newRow("escapes first and last") << QStringLiteral("\"a/b\\") << QByteArray(R"("\"a\/b\\")");
    QTest::newRow("only escapes") << QStringLiteral("\n\r\t\b\f") << QByteArray(R"("\n\r\t\b\f")");
    QTest::newRow("other controls") << QString(QChar(0x01)) + QChar(0x1F) + QLatin1Char('x')
                                    << QByteArray(R"("\u0001\u001fx")");
    // Every U+FEFF is escaped, not only a leading one.
    QTest::newRow("byte-order marks anywhere")
        << QStringLiteral("\uFEFFa\uFEFF\uFEFF") << QByteArray(R"("\ufeffa\ufeff\ufeff")");
    // Other characters whose UTF-8 starts with the byte-order mark's first byte stay raw.
    QTest::newRow("near the byte-order mark") << QStringLiteral("\uF000\uFEFE\uFFFD\uFEFFz")
                                              << QByteArray("\"\xEF\x80\x80\xEF\xBB\xBE\xEF\xBF\xBD\\ufeffz\"");
    // Characters beyond the basic plane and U+2028 are written as raw UTF-8, not escaped.
    QTest::newRow("text beyond the basic plane")
        << QStringLiteral("\U0001F600 \u00E9\u2028") << QByteArray("\"\xF0\x9F\x98\x80 \xC3\xA9\xE2\x80\xA8\"");
    // Runs of 100000 characters on each side of a single escape check that long unescaped
    // stretches are copied whole.
    const QString longRun = QString(100000, QLatin1Char('x'));
    QTest::newRow("long runs between escapes") << longRun + QLatin1Char('\n')
            + longRun << QByteArray('"' + longRun.toLatin1() + "\\n" + longRun.toLatin1() + '"');
}

void JsonCodingTest::encoderWritesStringsExactly()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    // encode also takes a bare value, and a string comes out with its quotes exactly as in the
    // row.
    QCOMPARE(JsonCoding::encode(QJsonValue(text)), written);
    const QJsonObject object{{QStringLiteral("t"), text}};
    // Wrapping the text in an object and decoding it again must restore every code unit.
    QCOMPARE(JsonCoding::decodeObject(JsonCoding::encode(object)).value(QStringLiteral("t")).toString(), text);
}

void JsonCodingTest::arrayInPartsEqualsTheWholeArray_data()
{
    QTest::addColumn<QJsonArray>("array");
    QTest::newRow("empty") << QJsonArray();
    QTest::newRow("one text") << QJsonArray{QStringLiteral("a/b")};
    // This row mixes unsorted keys in a nested object, null, empty containers and nested arrays,
    // so each element's indentation and key order matter.
    QTest::newRow("mixed and nested") << QJsonArray{
        QJsonObject{
            {"b", 1}, {"a", QJsonArray{true, QJsonValue::Null, QJsonObject{}}}, {"c", QJsonObject{{"z", "\n"}}}},
        QJsonArray{}, 2.5, QJsonArray{QJsonArray{1}}};
}

void JsonCodingTest::arrayInPartsEqualsTheWholeArray()
{
    QFETCH(QJsonArray, array);
    // Each element is encoded alone and the pieces are joined by encodeArray; the joined bytes
    // must equal the whole array's encoding, so pieces and separators agree, including the empty
    // case.
    QList<QByteArray> elements;
    for (const QJsonValue &value : array)
        elements.append(JsonCoding::encodeArrayElement(value));
    QCOMPARE(JsonCoding::encodeArray(elements), JsonCoding::encode(QJsonValue(array)));
}

void JsonCodingTest::encoderRefusesNonFiniteNumbers()
{
    // JSON has no way to write infinity, so encode throws EncodingError instead of producing
    // output.
    QVERIFY_THROWS_EXCEPTION(EncodingError, JsonCoding::encode(QJsonObject{{QStringLiteral("n"), qInf()}}));
}

void JsonCodingTest::readerRules_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("errorPath");
    // ok means every read in readerRules succeeds; errorPath is the key the DecodingError must
    // name; each failing row breaks exactly one key.
    QTest::newRow("complete") << QByteArray(
        R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","name":"x","when":0,"kind":"red"})")
                              << true << QString();
    // A null value for an optional key reads as absent, but null for a required key fails like a
    // missing key, as in the "required null" row.
    QTest::newRow("optional null reads as absent")
        << QByteArray(R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"x","when":0,"kind":"red","note":null})")
        << true << QString();
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"x","when":0,"kind":"red","extra":[1]})")
        << true << QString();
    QTest::newRow("missing required") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","when":0,"kind":"red"})")
                                      << false << QStringLiteral("name");
    QTest::newRow("required null") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":null,"when":0,"kind":"red"})")
                                   << false << QStringLiteral("name");
    QTest::newRow("wrong type") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":3,"when":0,"kind":"red"})")
                                << false << QStringLiteral("name");
    // Enumeration strings must match exactly; "Red" fails because parseColour accepts only "red".
    QTest::newRow("unknown enum string") << QByteArray(
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"x","when":0,"kind":"Red"})")
                                         << false << QStringLiteral("kind");
    QTest::newRow("bad uuid") << QByteArray(
        R"({"id":"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}","name":"x","when":0,"kind":"red"})")
                              << false << QStringLiteral("id");
    // An optional key holding a value of the wrong type is an error, not treated as absent.
    QTest::newRow("optional of wrong type")
        << QByteArray(R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"x","when":0,"kind":"red","note":false})")
        << false << QStringLiteral("note");
}

enum class Colour { Red };
// A parser for reader.enumeration: returning nullopt marks an unknown string, which the reader
// reports as a DecodingError at that key.
static std::optional<Colour> parseColour(const QString &raw)
{
    return raw == QLatin1String("red") ? std::optional(Colour::Red) : std::nullopt;
}

void JsonCodingTest::readerRules()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, errorPath);
    try {
        // A reader built without a prefix reports the bare key as the error path; compare
        // "record.n" in integerBounds.
        const JsonReader reader(JsonCoding::decodeObject(json));
        QCOMPARE(uuidText(reader.uuid(QStringLiteral("id"))), QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
        reader.string(QStringLiteral("name"));
        reader.date(QStringLiteral("when"));
        reader.enumeration<Colour>(QStringLiteral("kind"), parseColour);
        QCOMPARE(reader.optionalString(QStringLiteral("note")), std::nullopt);
        // Reached only when every read succeeded, so a row meant to fail that reads cleanly fails
        // here.
        QVERIFY(ok);
    } catch (const DecodingError &error) {
        QVERIFY2(!ok, qPrintable(error.message()));
        QCOMPARE(error.path(), errorPath);
    }
}

void JsonCodingTest::integerBounds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    // The bounds are inclusive: 2147483647 passes and one more fails; 5.0 counts as an integer
    // while 5.5 does not, and the string "5" is not converted.
    QTest::newRow("inside") << QByteArray(R"({"n": 2147483647})") << true;
    QTest::newRow("integral double") << QByteArray(R"({"n": 5.0})") << true;
    QTest::newRow("above int32") << QByteArray(R"({"n": 2147483648})") << false;
    QTest::newRow("below int32") << QByteArray(R"({"n": -2147483649})") << false;
    QTest::newRow("fraction") << QByteArray(R"({"n": 5.5})") << false;
    QTest::newRow("string") << QByteArray(R"({"n": "5"})") << false;
}

void JsonCodingTest::integerBounds()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    // With "record" as prefix, error paths join prefix and key with a dot: "record.n".
    const JsonReader reader(JsonCoding::decodeObject(json), QStringLiteral("record"));
    try {
        reader.integer(QStringLiteral("n"), std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        QVERIFY(ok);
    } catch (const DecodingError &error) {
        QVERIFY2(!ok, qPrintable(error.message()));
        QCOMPARE(error.path(), QStringLiteral("record.n"));
    }
}

void JsonCodingTest::writerLeavesOutAbsentOptionals()
{
    JsonWriter writer;
    // An empty optional leaves its key out entirely instead of writing null, and an optional date
    // is written as date text.
    writer.set(QStringLiteral("present"), std::optional<QString>(QStringLiteral("x")))
        .set(QStringLiteral("absent"), std::optional<QString>())
        .set(QStringLiteral("when"), std::optional<QDateTime>(utc(2025, 1, 1, 0, 0, 0)));
    const QByteArray text = JsonCoding::encode(writer.object());
    QVERIFY(!text.contains("absent"));
    QVERIFY(!text.contains("null"));
    const QByteArray when = "\"when\" : \"2025-01-01T00:00:00Z\"";
    QVERIFY(text.contains(when));
}

void JsonCodingTest::decodeObjectTakesArbitraryBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Any input must either yield an object or throw DecodingError; any other exception, or a
    // crash, fails the test; the array row may do either.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"id": "abc)");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\x01", 5);
    QTest::newRow("invalid utf8 in string") << QByteArray("{\"a\": \"\xc3\x28\"}");
}

void JsonCodingTest::decodeObjectTakesArbitraryBytes()
{
    QFETCH(QByteArray, bytes);
    try {
        const QJsonObject object = JsonCoding::decodeObject(bytes);
        // Qt replaces invalid UTF-8 rather than refusing it; whatever comes back is an object.
        Q_UNUSED(object);
    } catch (const DecodingError &) {
    }
}

QTEST_GUILESS_MAIN(JsonCodingTest)
#include "tst_jsoncoding.moc"
