// SPDX-License-Identifier: MIT
#include "lumora/JsonLongText.h"

#include "lumora/JsonCoding.h"

#include <QStringDecoder>

#include <limits>

namespace lumora::JsonCoding {
namespace {

// Reads one flat JSON object. Gives up (nothing) at anything it does not take for certain,
// so that the caller reads the bytes with Qt's reader instead: nested values, fractions and
// exponents, raw control characters, a byte-order mark, invalid UTF-8, lone surrogates,
// a repeated key, or any syntax error (whose message is Qt's).
class FlatObjectScanner {
public:
    // The scanner walks the caller's bytes through a pointer pair and copies nothing, so the array
    // must outlive the scanner. In decodeObjectWithText the scanner lives for a single scan call.
    explicit FlatObjectScanner(const QByteArray &bytes)
        : m_data(bytes.constData()), m_end(bytes.constData() + bytes.size())
    {
    }

    // Whitespace may surround every token, and nothing but whitespace may follow the closing
    // brace. The value under textKey is moved into text and the object keeps that key with an
    // empty string, so the long text is not held twice. A later token can still make the scan give
    // up after text was set, so the caller must clear it again.
    std::optional<QJsonObject> scan(const QString &textKey, std::optional<QString> &text)
    {
        QJsonObject object;
        skipSpace();
        if (!take('{'))
            return std::nullopt;
        skipSpace();
        // An empty object "{}" skips the loop entirely and goes straight to the trailing-space
        // check.
        if (!take('}')) {
            for (;;) {
                skipSpace();
                std::optional<QString> key = string();
                skipSpace();
                // The contains check rejects a repeated key before its value is read, so
                // {"a":1,"a":2} returns nothing and is left to Qt's reader.
                if (!key || !take(':') || object.contains(*key))
                    return std::nullopt;
                skipSpace();
                // A leading quote picks the string path. Anything else must be a literal or an
                // integer, so an object or array value ends the scan here.
                if (m_data < m_end && *m_data == '"') {
                    std::optional<QString> value = string();
                    if (!value)
                        return std::nullopt;
                    // Only a string value under textKey is moved out. A number or literal under
                    // the same key goes in as it is and leaves text empty, which matches the
                    // fallback path in decodeObjectWithText.
                    if (*key == textKey) {
                        text = std::move(value);
                        object.insert(*key, QString());
                    } else {
                        object.insert(*key, *value);
                    }
                } else if (const std::optional<QJsonValue> value = scalar()) {
                    object.insert(*key, *value);
                } else {
                    return std::nullopt;
                }
                skipSpace();
                // A trailing comma, as in {"a":1,}, fails on the next pass, because string() then
                // finds a brace instead of a quote.
                if (take('}'))
                    break;
                if (!take(','))
                    return std::nullopt;
            }
        }
        skipSpace();
        // Any non-space byte after the closing brace, even a second object, hands the input to
        // Qt's reader.
        if (m_data != m_end)
            return std::nullopt;
        return object;
    }

private:
    bool take(char c)
    {
        if (m_data < m_end && *m_data == c) {
            ++m_data;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (m_data < m_end && (*m_data == ' ' || *m_data == '\n' || *m_data == '\r' || *m_data == '\t'))
            ++m_data;
    }

    bool takeWord(QByteArrayView word)
    {
        // The word is matched only as a prefix, so "trueX" takes "true" here. The scan then fails
        // at the X when it looks for a comma or brace.
        if (QByteArrayView(m_data, m_end - m_data).startsWith(word)) {
            m_data += word.size();
            return true;
        }
        return false;
    }

    std::optional<QJsonValue> scalar()
    {
        if (takeWord("true"))
            return QJsonValue(true);
        if (takeWord("false"))
            return QJsonValue(false);
        if (takeWord("null"))
            return QJsonValue(QJsonValue::Null);
        // An integer that fits 64 bits, as Qt's reader keeps it; anything else is its business.
        const char *start = m_data;
        if (m_data < m_end && *m_data == '-')
            ++m_data;
        const char *digits = m_data;
        while (m_data < m_end && *m_data >= '0' && *m_data <= '9')
            ++m_data;
        const qsizetype count = m_data - digits;
        // Eighteen digits is the longest run that always fits in qint64, whose maximum has
        // nineteen digits, so toLongLong cannot overflow. A 19-digit number, a bare minus or a
        // leading zero such as 007 returns nothing, while a lone 0 passes.
        if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
            return std::nullopt;
        // A fraction or exponent right after the digits would make the number a double, so the
        // scanner gives up on it.
        if (m_data < m_end && (*m_data == '.' || *m_data == 'e' || *m_data == 'E'))
            return std::nullopt;
        bool ok = false;
        // The slice starts at start, which includes the minus sign, so "-42" parses to -42.
        const qint64 value = QByteArrayView(start, m_data - start).toLongLong(&ok);
        return ok ? std::optional(QJsonValue(value)) : std::nullopt;
    }

    // Returns the nibble value, for example 'b' gives 11, or -1 for any byte that is not a hex
    // digit.
    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits as one UTF-16 unit and consumes them only when all four are
    // valid, for example "00e9" gives 0x00E9. With fewer than four bytes left it returns nothing.
    std::optional<char16_t> hexUnit()
    {
        if (m_end - m_data < 4)
            return std::nullopt;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_data[i]);
            if (digit < 0)
                return std::nullopt;
            unit = unit * 16 + digit;
        }
        m_data += 4;
        return char16_t(unit);
    }

    // A string at the opening quote: runs of plain bytes are decoded whole, straight into the
    // result (which has room for every byte as a UTF-16 unit), escapes one by one.
    std::optional<QString> string()
    {
        if (!take('"'))
            return std::nullopt;
        // This first pass only finds the closing quote. It skips the byte after each backslash so
        // an escaped quote does not end the string, and a missing closing quote returns nothing.
        const char *close = m_data;
        while (close < m_end && *close != '"') {
            if (*close == '\\')
                ++close;
            ++close;
        }
        if (close >= m_end)
            return std::nullopt;
        QString result(close - m_data, Qt::Uninitialized);
        QChar *out = result.data();
        // Runs end only at ASCII bytes or at 0xEF, which is a lead byte, so a valid run never
        // splits a character and the stateless decoder needs nothing carried between calls.
        // ConvertInitialBom makes a leading U+FEFF come out as a character instead of being
        // skipped.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        while (m_data < close) {
            const char *run = m_data;
            while (m_data < close && static_cast<unsigned char>(*m_data) >= 0x20 && *m_data != '\\'
                   && static_cast<unsigned char>(*m_data) != 0xEF)
                ++m_data;
            if (m_data > run) {
                const QByteArrayView bytes(run, m_data - run);
                if (!bytes.isValidUtf8())
                    return std::nullopt;
                out = decoder.appendToBuffer(out, bytes);
            }
            if (m_data == close)
                break;
            const auto byte = static_cast<unsigned char>(*m_data);
            // A raw byte below 0x20, such as a literal newline inside the string, ends the scan.
            if (byte < 0x20)
                return std::nullopt;
            if (byte == 0xEF) {
                // U+FEFF, or another character that begins so: Qt's reader treats a raw
                // byte-order mark apart, so a text that has one is left to it.
                if (QByteArrayView(m_data, close - m_data).startsWith("\xEF\xBB\xBF"))
                    return std::nullopt;
                // The length is capped at the bytes left before the quote, so a cut-off sequence
                // fails the UTF-8 check instead of reading past close.
                const qsizetype length = qMin<qsizetype>(3, close - m_data);
                const QByteArrayView bytes(m_data, length);
                if (!bytes.isValidUtf8())
                    return std::nullopt;
                out = decoder.appendToBuffer(out, bytes);
                m_data += length;
                continue;
            }
            ++m_data; // the backslash
            // The byte after the backslash picks the escape. Any other letter, such as \x, returns
            // nothing.
            switch (*m_data++) {
            case '"': *out++ = u'"'; break;
            case '\\': *out++ = u'\\'; break;
            case '/': *out++ = u'/'; break;
            case 'b': *out++ = u'\b'; break;
            case 'f': *out++ = u'\f'; break;
            case 'n': *out++ = u'\n'; break;
            case 'r': *out++ = u'\r'; break;
            case 't': *out++ = u'\t'; break;
            case 'u': {
                const std::optional<char16_t> unit = hexUnit();
                // A low surrogate with no high one before it is a lone surrogate and ends the
                // scan.
                if (!unit || QChar::isLowSurrogate(*unit))
                    return std::nullopt;
                *out++ = QChar(*unit);
                if (QChar::isHighSurrogate(*unit)) {
                    if (!(take('\\') && take('u')))
                        return std::nullopt;
                    const std::optional<char16_t> low = hexUnit();
                    if (!low || !QChar::isLowSurrogate(*low))
                        return std::nullopt;
                    *out++ = QChar(*low);
                }
                break;
            }
            default: return std::nullopt;
            }
        }
        // This is a backstop, since every slice was checked with isValidUtf8 before it was
        // appended.
        if (decoder.hasError())
            return std::nullopt;
        // The position moves past the closing quote only on success. A failed string abandons the
        // whole scan anyway.
        m_data = close + 1;
        result.truncate(out - result.constData());
        return result;
    }

    const char *m_data;
    const char *const m_end;
};

} // namespace

// Tries the fast scanner first and falls back to decodeObject, so both paths give the same shape.
// The object maps textKey to an empty string, and text holds the original string. Text stays empty
// when the key is missing or its value is not a string.
QJsonObject decodeObjectWithText(const QByteArray &bytes, const QString &textKey, std::optional<QString> &text)
{
    text.reset();
    if (std::optional<QJsonObject> object = FlatObjectScanner(bytes).scan(textKey, text))
        return *object;
    // The scanner may have filled text before it gave up, so text is cleared before the fallback.
    text.reset();
    QJsonObject object = decodeObject(bytes);
    // For example, {"body":"abc","n":1} with textKey "body" gives text "abc" and the object
    // {"body":"","n":1}.
    if (const QJsonValue value = object.value(textKey); value.isString()) {
        text = value.toString();
        object.insert(textKey, QString());
    }
    return object;
}

} // namespace lumora::JsonCoding
