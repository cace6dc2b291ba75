// SPDX-License-Identifier: MIT
// The queue records' long text is read and written apart from the rest of the record: the
// bytes and the records must be exactly what the whole-object coding gives and takes.
#include "lumora/ComposerRequest.h"
#include "lumora/ComposerResponse.h"
#include "lumora/JsonCoding.h"
#include "lumora/JsonLongText.h"
#include "lumora/ChunkedText.h"

#include <QTest>
#include <QTimeZone>

using namespace lumora;

// Checks that the long-text paths, toJsonBytes and fromJsonBytes, match the whole-object coding:
// the same bytes written, the same records read, the same refusals.
class JsonLongTextTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsWriteTheSameBytes_data();
    void recordsWriteTheSameBytes();
    void decodingAgreesWithTheWholeObjectReader_data();
    void decodingAgreesWithTheWholeObjectReader();
    void refusalsAreTheWholeObjectReadersOwn_data();
    void refusalsAreTheWholeObjectReadersOwn();
};

namespace {

// Texts that every escape rule, the byte-order mark, surrogate pairs and long runs meet.
QList<std::pair<const char *, QString>> texts()
{
    // Twenty thousand lines, each with quotes, a slash, a tab and a newline, so escapes recur
    // throughout roughly a megabyte.
    QString big;
    for (int i = 0; i < 20000; ++i)
        big += QStringLiteral("line %1 with \"quotes\", a / slash and a tab\t here\n").arg(i);
    return {
        {"empty", QString()},
        {"plain", QStringLiteral("Refactor the parser.")},
        {"escapes", QStringLiteral("a\"b\\c/d\n\r\t\b\f\x01\x1f end")},
        {"byte-order mark first", QStringLiteral("\uFEFFstarts with a mark")},
        {"byte-order mark inside", QStringLiteral("a\uFEFFb")},
        {"other EF characters", QStringLiteral("\uFFFD \uF000 \uFF21")},
        {"surrogate pairs", QStringLiteral("emoji \U0001F600 and \U0001D11E")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c\u0085d")},
        {"long, with a pair across a piece",
         QString(64 * 1024 - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600 tail")},
        {"megabyte of lines", big},
    };
}

// A fixed request that differs only in its text, so any difference in bytes or records comes from
// the text handling.
ComposerRequest request(const QString &text)
{
    return {QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")),
            QDateTime(QDate(2026, 5, 1), QTime(9, 30, 15), QTimeZone::utc()),
            QStringLiteral("/home/user/src"),
            text,
            QStringLiteral("/tmp/zsh-prompt.md"),
            QStringLiteral("XTerm"),
            -4242};
}

} // namespace

void JsonLongTextTest::recordsWriteTheSameBytes_data()
{
    QTest::addColumn<QString>("text");
    // One row per text, named by its label.
    for (const auto &[name, text] : texts())
        QTest::newRow(name) << text;
}

void JsonLongTextTest::recordsWriteTheSameBytes()
{
    QFETCH(QString, text);
    const ComposerRequest asked = request(text);
    // The long-text writer must match encode(toJson()) byte for byte, not just decode to the same
    // value.
    QCOMPARE(asked.toJsonBytes(), JsonCoding::encode(asked.toJson()));
    QCOMPARE(ComposerRequest::fromJsonBytes(asked.toJsonBytes()), asked);
    QCOMPARE(ComposerRequest::fromJsonBytes(asked.toJsonBytes()).initialText, text); // not only canonically equal

    // A submitted response carries the text as updatedText, so the response writer meets the same
    // texts.
    const ComposerResponse answered{asked.id, asked.createdAt, ComposerResponse::Disposition::Submitted, text};
    QCOMPARE(answered.toJsonBytes(), JsonCoding::encode(answered.toJson()));
    QCOMPARE(ComposerResponse::fromJsonBytes(answered.toJsonBytes()).updatedText, std::optional(text));
    // Given a piece at a time (as an editor's document gives it), cut anywhere, surrogate pairs
    // included, the bytes are the same.
    for (const qsizetype cut : {qsizetype(1), qsizetype(7), qsizetype(64 * 1024 - 1)}) {
        // ChunkedText takes the total length and a producer that passes successive views to the
        // sink; here they are slices of at most cut characters.
        const ChunkedText pieces(text.size(), [&text, cut](const ChunkedText::Sink &sink) {
            for (qsizetype start = 0; start < text.size(); start += cut)
                sink(QStringView(text).sliced(start, qMin(cut, text.size() - start)));
        });
        QCOMPARE(answered.toJsonBytes(pieces), answered.toJsonBytes());
    }

    // A cancelled response has no text; its bytes and round trip must match as well, with the key
    // left out.
    const ComposerResponse cancelled{asked.id, asked.createdAt, ComposerResponse::Disposition::Cancelled, std::nullopt};
    QCOMPARE(cancelled.toJsonBytes(), JsonCoding::encode(cancelled.toJson()));
    QCOMPARE(ComposerResponse::fromJsonBytes(cancelled.toJsonBytes()), cancelled);
}

void JsonLongTextTest::decodingAgreesWithTheWholeObjectReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Written by other programs: compact, other spacing and key order, escapes the writer
    // here does not use, values it leaves to Qt's reader.
    QTest::newRow("compact") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":"a\nb"})");
    QTest::newRow("spaced") << QByteArray(" \r\n{ \"initialText\" :\t\"x\" , \"createdAt\" : \"2026-05-01T09:30:15Z\", "
                                          "\"id\" : \"6F9619FF-8B86-D011-B42D-00C04FC964FF\" }\n");
    QTest::newRow("unicode escapes") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":"\u00e9\u20AC\ud83d\ude00\uFEFF\u0000"})");
    QTest::newRow("raw UTF-8") << QByteArray(
        "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"createdAt\":\"2026-05-01T09:30:15Z\",\"initialText\":"
        "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBC\xA1\"}");
    QTest::newRow("raw byte-order mark") << QByteArray("{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"createdAt\":"
                                                       "\"2026-05-01T09:30:15Z\",\"initialText\":\"\xEF\xBB\xBFx\"}");
    // A numeric createdAt, a negative pid and a null optional must all be handled the way the
    // whole-object reader handles them.
    QTest::newRow("numbers and null") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":8e8,"initialText":"t","sourceApplicationPID":-12,"cwd":null})");
    QTest::newRow("a pid of zero") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":"t","sourceApplicationPID":0})");
    QTest::newRow("nested value") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":"t","extra":{"a":[1,2]}})");
    // Whichever of the repeated values the whole-object reader keeps, the long-text reader must
    // keep the same one.
    QTest::newRow("repeated key") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":"first","initialText":"second"})");
}

void JsonLongTextTest::decodingAgreesWithTheWholeObjectReader()
{
    QFETCH(QByteArray, bytes);
    // The whole-object path is the reference; the long-text reader must agree on the record and on
    // the exact text.
    const ComposerRequest whole = ComposerRequest::fromJson(JsonCoding::decodeObject(bytes));
    const ComposerRequest apart = ComposerRequest::fromJsonBytes(bytes);
    QCOMPARE(apart, whole);
    QCOMPARE(apart.initialText, whole.initialText);
}

// Each row must be refused, or read, identically by both paths; only the error message is
// compared.
void JsonLongTextTest::refusalsAreTheWholeObjectReadersOwn_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("initialText");
    QTest::newRow("cut off") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","initialText":"abc)");
    QTest::newRow("text of another type") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":5})");
    QTest::newRow("no text") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z"})");
    QTest::newRow("invalid UTF-8") << QByteArray("{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"createdAt\":"
                                                 "\"2026-05-01T09:30:15Z\",\"initialText\":\"\xC3\x28\"}");
    QTest::newRow("raw control character")
        << QByteArray("{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"createdAt\":\"2026-05-01T09:30:15Z\","
                      "\"initialText\":\"a\x01\"}");
    QTest::newRow("lone surrogate") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":"\ud83d"})");
    // Non-whitespace bytes after the closing brace.
    QTest::newRow("trailing bytes") << QByteArray(
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2026-05-01T09:30:15Z","initialText":"t"} x)");
}

void JsonLongTextTest::refusalsAreTheWholeObjectReadersOwn()
{
    QFETCH(QByteArray, bytes);
    // "read" marks success, so a row that one path reads and the other refuses shows up as
    // differing strings.
    QString whole;
    try {
        ComposerRequest::fromJson(JsonCoding::decodeObject(bytes));
        whole = QStringLiteral("read");
    } catch (const DecodingError &error) {
        whole = error.message();
    }
    QString apart;
    try {
        ComposerRequest::fromJsonBytes(bytes);
        apart = QStringLiteral("read");
    } catch (const DecodingError &error) {
        apart = error.message();
    }
    QCOMPARE(apart, whole);
}

QTEST_GUILESS_MAIN(JsonLongTextTest)
#include "tst_jsonlongtext.moc"
