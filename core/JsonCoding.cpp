// SPDX-License-Identifier: MIT
#include "lumora/JsonCoding.h"

#include "lumora/FileStore.h"
#include "lumora/JsonLongText.h"
#include "lumora/ChunkedText.h"

#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>

namespace lumora {
namespace JsonCoding {
namespace {

// The bytes that a string carries through unchanged: from the space up, except the quote, the
// backslash, the slash and 0xEF (the first byte of U+FEFF, looked at closer). A table: a long
// answer is scanned byte by byte.
constexpr auto plainBytes = [] {
    // The table is indexed by byte value. 'a' (0x61) and lead bytes such as 0xC3 are true and are
    // copied raw. '"', '\\', '/', '\n' and any byte below 0x20 are false, so each is handled in
    // the switch below.
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 256; ++byte)
        plain[size_t(byte)] = byte != '"' && byte != '\\' && byte != '/' && byte != 0xEF;
    return plain;
}();

// Bytes of UTF-8, escaped as a JSON string's content.
void writeEscaped(QByteArray &out, QByteArrayView utf8)
{
    const char *const data = utf8.data();
    const qsizetype size = utf8.size();
    // Room for the text and some escapes, still growing by doubling: a long answer is copied
    // into place once, not again at each step of the buffer's growth.
    if (const qsizetype needed = out.size() + size + size / 16 + 2; needed > out.capacity())
        out.reserve(std::max(needed, 2 * out.capacity()));
    qsizetype i = 0;
    while (i < size) {
        // Runs of bytes that need nothing are copied whole.
        const qsizetype runStart = i;
        // The scan stops at the first byte that the table marks, or at the end.
        while (i < size && plainBytes[static_cast<unsigned char>(data[i])])
            ++i;
        out.append(data + runStart, i - runStart);
        if (i == size)
            break;
        if (QByteArrayView(data + i, size - i).startsWith("\xEF\xBB\xBF")) {
            out += "\\ufeff";
            i += 3;
            continue;
        }
        const char c = data[i++];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        // The table excludes '/', so every slash in a string is written as \/.
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20)
                out += QByteArray("\\u00") + QByteArray::number(byte, 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
}

// A long text is turned into UTF-8 a piece at a time (never between the two halves of a
// surrogate pair), so that it is not held a second time as a whole.
class StringWriter {
public:
    // The opening quote is written here. The size estimate follows writeEscaped, with the UTF-16
    // length standing in for the byte count.
    explicit StringWriter(QByteArray &out, qsizetype length) : m_out(out)
    {
        m_out += '"';
        if (const qsizetype needed = out.size() + length + length / 16 + 2; needed > out.capacity())
            out.reserve(std::max(needed, 2 * out.capacity()));
    }

    // May be called any number of times before finish. A high surrogate at the end of one call is
    // held back until the next, so a pair split between chunks is still converted to UTF-8 as one
    // character.
    void write(QStringView text)
    {
        if (text.isEmpty())
            return;
        constexpr qsizetype piece = 64 * 1024;
        // When the next text does not begin with a low surrogate, the held half is written alone
        // and nothing of the text is used up.
        if (m_highSurrogate) {
            // The pair's first half ended the last piece.
            const QChar pair[2] = {*m_highSurrogate, text.front()};
            m_highSurrogate.reset();
            const bool whole = pair[1].isLowSurrogate();
            writeEscaped(m_out, QStringView(pair, whole ? 2 : 1).toUtf8());
            text = text.sliced(whole ? 1 : 0);
        }
        // After this step the text never ends in a high surrogate. That guarantees the piece loop
        // below can always take one more unit past a split pair.
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            m_highSurrogate = text.back();
            text.chop(1);
        }
        for (qsizetype start = 0; start < text.size();) {
            qsizetype length = std::min(piece, text.size() - start);
            // A piece that would end on a high surrogate takes one more unit. Example: with a high
            // surrogate at index 65535, the first piece covers 65537 units, so the pair is
            // converted together.
            if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate())
                ++length;
            writeEscaped(m_out, text.sliced(start, length).toUtf8());
            start += length;
        }
    }

    void finish()
    {
        // Must be called once after the last write. A high surrogate still held is written on its
        // own, then the closing quote.
        if (m_highSurrogate)
            writeEscaped(m_out, QStringView(&*m_highSurrogate, 1).toUtf8());
        m_highSurrogate.reset();
        m_out += '"';
    }

private:
    QByteArray &m_out;
    std::optional<QChar> m_highSurrogate;
};

// U+FEFF is written escaped: Qt's reader drops a raw byte-order mark at the start of a string
// that has no escapes, which would silently change a prompt that begins with one.
void writeStringInPieces(QByteArray &out, const ChunkedText &text)
{
    // forEachChunk feeds each chunk in order. The writer joins surrogate pairs across chunk edges.
    StringWriter writer(out, text.length());
    text.forEachChunk([&writer](QStringView piece) { writer.write(piece); });
    writer.finish();
}

void writeString(QByteArray &out, QStringView text)
{
    // Short strings such as keys and field values go through the same path, so they are escaped
    // exactly like long texts.
    writeStringInPieces(out, ChunkedText(text));
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    // Non-finite numbers are refused before anything is written, so the output never holds NaN or
    // null in their place.
    const double d = value.toDouble();
    if (!std::isfinite(d))
        throw EncodingError(QStringLiteral("A number in the record is not finite and cannot be written as JSON."));
    // toInteger returns the sentinel when the value is not a whole number that fits qint64. The
    // double comparison tells a real qint64 minimum apart from that. So 42.0 is written as "42",
    // and 2.5 goes to the shortest round-trip form "2.5".
    const qint64 integer = value.toInteger(std::numeric_limits<qint64>::min());
    if (integer != std::numeric_limits<qint64>::min() || d == double(std::numeric_limits<qint64>::min()))
        out += QByteArray::number(integer);
    else
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

void writeValue(QByteArray &out, const QJsonValue &value, int depth)
{
    // Members are indented two spaces per level below the opener, and the closer lines up with it.
    // At depth 0, members sit at two spaces and the closing bracket at column 0.
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closing(2 * depth, ' ');
    switch (value.type()) {
    case QJsonValue::Null:
    // Undefined values are written as null, like true nulls.
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: writeNumber(out, value); break;
    case QJsonValue::String: writeString(out, value.toString()); break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (qsizetype i = 0; i < array.size(); ++i) {
            out += indent;
            writeValue(out, array.at(i), depth + 1);
            out += i + 1 < array.size() ? ",\n" : "\n";
        }
        out += closing + ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out += "{}";
            break;
        }
        // Sorted by UTF-16 code units, independent of QJsonObject's own order.
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());
        out += "{\n";
        for (qsizetype i = 0; i < keys.size(); ++i) {
            out += indent;
            // Keys go through writeString, so they get the same escaping as values, followed by "
            // : " with spaces on both sides.
            writeString(out, keys.at(i));
            out += " : ";
            writeValue(out, object.value(keys.at(i)), depth + 1);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += closing + '}';
        break;
    }
    }
}

} // namespace

QByteArray encode(const QJsonValue &value)
{
    QByteArray out;
    writeValue(out, value, 0);
    return out;
}

QByteArray encode(const QJsonObject &object)
{
    return encode(QJsonValue(object));
}

QByteArray encodeObjectWithText(const QJsonObject &object, const QString &textKey,
                                const std::optional<ChunkedText> &text)
{
    // Without a text this is simply encode. With one, an empty placeholder puts textKey into the
    // sorted key list, replacing any value the object already had there. The real text is then
    // streamed at that place, so the layout equals what encode would give for the whole object.
    if (!text)
        return encode(object);
    QJsonObject rest = object;
    rest.insert(textKey, QString());
    QStringList keys = rest.keys();
    std::sort(keys.begin(), keys.end());
    QByteArray out;
    // The text length, plus a sixteenth for escapes, plus 1024 for the other fields, is reserved
    // so that the long text is copied in once.
    out.reserve(text->length() + text->length() / 16 + 1024);
    out += "{\n";
    for (qsizetype i = 0; i < keys.size(); ++i) {
        out += "  ";
        writeString(out, keys.at(i));
        out += " : ";
        if (keys.at(i) == textKey)
            writeStringInPieces(out, *text);
        else
            writeValue(out, rest.value(keys.at(i)), 1);
        out += i + 1 < keys.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

QByteArray encodeArrayElement(const QJsonValue &value)
{
    QByteArray out;
    // Depth 1 lines the element's inner lines up under encodeArray's two-space indent. The first
    // line itself is indented by encodeArray.
    writeValue(out, value, 1);
    return out;
}

QByteArray encodeArray(const QList<QByteArray> &elements)
{
    if (elements.isEmpty())
        return QByteArrayLiteral("[]");
    // The estimate is 4 bytes for "[\n" and "]" and slack, plus 4 per element for its two-space
    // indent and ",\n".
    qsizetype size = 4;
    for (const QByteArray &element : elements)
        size += element.size() + 4;
    QByteArray out;
    out.reserve(size);
    out += "[\n";
    for (qsizetype i = 0; i < elements.size(); ++i) {
        out += "  ";
        out += elements.at(i);
        out += i + 1 < elements.size() ? ",\n" : "\n";
    }
    out += ']';
    return out;
}

QJsonValue decodeValue(const QByteArray &bytes)
{
    // Wrap the text so that a bare value (a string, a number) parses too.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "\n]", &error);
    // Demanding exactly one element refuses input such as "1, 2", which would parse inside the
    // added brackets as two values.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw DecodingError(QString(), QStringLiteral("The data is not valid JSON."));
    return document.array().at(0);
}

QJsonObject decodeObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Unlike decodeValue, the message carries Qt's own parse error. A top-level array or bare
    // value is refused.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QString(), QStringLiteral("The data is not valid JSON: %1.").arg(error.errorString()));
    if (!document.isObject())
        throw DecodingError(QString(), QStringLiteral("Expected a JSON object."));
    return document.object();
}

QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QString dateText(const QDateTime &date)
{
    // Whole seconds, rounded down (also before 1970), always in UTC.
    const qint64 ms = date.toMSecsSinceEpoch();
    // Division rounds toward zero, so negatives are handled apart to get the floor. For example,
    // 1500 ms gives 1, and -1500 ms gives -((1500 + 999) / 1000) = -2. Milliseconds are dropped,
    // so a date read back from this text has none.
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

QJsonValue dateValue(const QDateTime &date)
{
    return dateText(date);
}

std::optional<QDateTime> parseIso8601(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(Z|[+-]\\d{2}:?\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // Fields that match the pattern but make no real date or time, such as month 13, hour 24 or
    // second 60, give nullopt.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        // Example: "-05:30" becomes "-0530", so hours 5, minutes 30 and offset -19800. Subtracting
        // it turns 10:00 local into 15:30 UTC.
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    QDateTime result(day, time, QTimeZone::utc());
    result = result.addSecs(-offsetSeconds);
    const QString fraction = match.captured(7);
    if (!fraction.isEmpty())
        result = result.addMSecs(qRound(QStringLiteral("0.%1").arg(fraction).toDouble() * 1000.0));
    return result;
}

// Far beyond any real date, and small enough that the milliseconds fit a 64-bit integer:
// a larger number is refused like any other value that is no date.
constexpr double maximumReferenceSeconds = 1e14;

QDateTime decodeDate(const QJsonValue &value, const QString &path)
{
    if (value.isString()) {
        if (auto date = parseIso8601(value.toString()))
            return *date;
    } else if (value.isDouble() && std::abs(value.toDouble()) <= maximumReferenceSeconds) {
        return referenceDate().addMSecs(qint64(std::llround(value.toDouble() * 1000.0)));
    }
    // A string that fails to parse and any value of another type end at the same error, with the
    // key's path.
    throw DecodingError(path, dateErrorDescription);
}

} // namespace JsonCoding

// path is the prefix for every error path this reader reports, so it may be empty at the top
// level.
JsonReader::JsonReader(const QJsonObject &object, const QString &path) : m_object(object), m_path(path) {}

bool JsonReader::has(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    // null counts as absent. So each optional reader returns nullopt for null, and required
    // reports null as missing.
    return !value.isUndefined() && !value.isNull();
}

QString JsonReader::path(const QString &key) const
{
    // With an empty prefix, "frame" gives "frame". With prefix "frame", "x" gives "frame.x".
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

void JsonReader::fail(const QString &key, const QString &description) const
{
    // Always throws. The callers rely on this and return nothing after calling it.
    throw DecodingError(path(key), description);
}

QJsonValue JsonReader::required(const QString &key) const
{
    if (!has(key))
        fail(key, QStringLiteral("The value for “%1” is missing.").arg(path(key)));
    return m_object.value(key);
}

QString JsonReader::string(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isString())
        fail(key, QStringLiteral("Expected text for “%1”.").arg(path(key)));
    return value.toString();
}

std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

bool JsonReader::boolean(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        fail(key, QStringLiteral("Expected true or false for “%1”.").arg(path(key)));
    return value.toBool();
}

std::optional<bool> JsonReader::optionalBoolean(const QString &key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 JsonReader::integer(const QString &key, qint64 min, qint64 max) const
{
    const QJsonValue value = required(key);
    // Only JSON numbers that are whole and fit qint64 pass, within [min, max] inclusive. 3.0
    // passes, while 3.5 and the string "3" fail. The sentinel test is the same one writeNumber
    // uses.
    const double d = value.toDouble();
    const qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = value.toInteger(sentinel);
    const bool integral = value.isDouble() && (integer != sentinel || d == double(sentinel));
    if (!integral || integer < min || integer > max)
        fail(key, QStringLiteral("Expected a whole number from %1 to %2 for “%3”.").arg(min).arg(max).arg(path(key)));
    return integer;
}

std::optional<qint64> JsonReader::optionalInteger(const QString &key, qint64 min, qint64 max) const
{
    return has(key) ? std::optional(integer(key, min, max)) : std::nullopt;
}

double JsonReader::number(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble())
        fail(key, QStringLiteral("Expected a number for “%1”.").arg(path(key)));
    return value.toDouble();
}

std::optional<double> JsonReader::optionalNumber(const QString &key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

QDateTime JsonReader::date(const QString &key) const
{
    return JsonCoding::decodeDate(required(key), path(key));
}

std::optional<QDateTime> JsonReader::optionalDate(const QString &key) const
{
    return has(key) ? std::optional(date(key)) : std::nullopt;
}

QUuid JsonReader::uuid(const QString &key) const
{
    // Only the canonical 36-character form (any case), no braces.
    const auto id = parseUuid(string(key));
    if (!id)
        fail(key, QStringLiteral("Expected a UUID for “%1”.").arg(path(key)));
    return *id;
}

std::optional<QUuid> JsonReader::optionalUuid(const QString &key) const
{
    return has(key) ? std::optional(uuid(key)) : std::nullopt;
}

QJsonObject JsonReader::childObject(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        fail(key, QStringLiteral("Expected an object for “%1”.").arg(path(key)));
    return value.toObject();
}

QJsonArray JsonReader::array(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        fail(key, QStringLiteral("Expected a list for “%1”.").arg(path(key)));
    return value.toArray();
}

QStringList JsonReader::strings(const QString &key) const
{
    const QJsonArray list = array(key);
    QStringList result;
    result.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The error path carries the element index, for example "tags[2]", so the bad element can
        // be found.
        if (!list.at(i).isString())
            throw DecodingError(path(key) + QStringLiteral("[%1]").arg(i),
                                QStringLiteral("Expected text in “%1”.").arg(path(key)));
        result.append(list.at(i).toString());
    }
    return result;
}

QList<QUuid> JsonReader::uuids(const QString &key) const
{
    const QJsonArray list = array(key);
    QList<QUuid> result;
    result.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        // A non-string element and a string in the wrong form both produce the same UUID error.
        const auto id = list.at(i).isString() ? parseUuid(list.at(i).toString()) : std::nullopt;
        if (!id)
            throw DecodingError(path(key) + QStringLiteral("[%1]").arg(i),
                                QStringLiteral("Expected a UUID in “%1”.").arg(path(key)));
        result.append(*id);
    }
    return result;
}

std::optional<QJsonArray> JsonReader::optionalArray(const QString &key) const
{
    return has(key) ? std::optional(array(key)) : std::nullopt;
}

JsonWriter &JsonWriter::set(const QString &key, const QJsonValue &value)
{
    // insert replaces a value already set for the key, so the last set for a key wins.
    m_object.insert(key, value);
    return *this;
}

JsonWriter &JsonWriter::set(const QString &key, const QUuid &value)
{
    // The UUID is written in uuidText form, which uuid() and uuids() accept when reading it back.
    return set(key, uuidText(value));
}

} // namespace lumora
