// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <limits>
#include <optional>

namespace lumora {

// A value that does not fit the record it is read into; path() names where ("request.id").
class DecodingError : public Error {
public:
    DecodingError(const QString &path, const QString &description) : Error(description), m_path(path) {}
    QString path() const { return m_path; }

private:
    QString m_path;
};

class EncodingError : public Error {
public:
    using Error::Error;
};

// The system's own JSON: pretty-printed, keys sorted, "/" escaped as "\/", dates as
// ISO 8601 UTC to whole seconds. Plain JSON (user defaults, the window-frame answer) uses
// QJsonDocument directly instead.
namespace JsonCoding {

// Throws EncodingError for a non-finite number anywhere in the value.
QByteArray encode(const QJsonValue &value);
QByteArray encode(const QJsonObject &object);
// An array in parts, for lists whose elements mostly stay the same from one write to the
// next: encodeArray over the encodeArrayElement texts of the elements gives exactly what
// encode gives for the array.
QByteArray encodeArrayElement(const QJsonValue &value);
QByteArray encodeArray(const QList<QByteArray> &elements);

// Parses arbitrary bytes into an object; throws DecodingError when they are not a JSON object.
QJsonObject decodeObject(const QByteArray &bytes);
QJsonValue decodeValue(const QByteArray &bytes);

// Dates: written without fraction; read from ISO 8601 with or without fraction (honouring
// the zone), or from a number of seconds since 2001-01-01 00:00:00 UTC.
QJsonValue dateValue(const QDateTime &date);
QString dateText(const QDateTime &date);
QDateTime decodeDate(const QJsonValue &value, const QString &path = {});
std::optional<QDateTime> parseIso8601(const QString &text);
QDateTime referenceDate();

inline const QString dateErrorDescription =
    QStringLiteral("Expected an ISO 8601 date string or a numeric reference-date timestamp.");

} // namespace JsonCoding

// Reads the fields of one record with the shared rules: a missing required key or a value
// of the wrong type fails, a null optional reads as absent, unknown keys are ignored.
class JsonReader {
public:
    explicit JsonReader(const QJsonObject &object, const QString &path = {});

    bool has(const QString &key) const; // present and not null
    QString path(const QString &key) const;
    const QJsonObject &object() const { return m_object; }

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    qint64 integer(const QString &key, qint64 min = std::numeric_limits<qint64>::min(),
                   qint64 max = std::numeric_limits<qint64>::max()) const;
    std::optional<qint64> optionalInteger(const QString &key, qint64 min = std::numeric_limits<qint64>::min(),
                                          qint64 max = std::numeric_limits<qint64>::max()) const;
    double number(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    QDateTime date(const QString &key) const;
    std::optional<QDateTime> optionalDate(const QString &key) const;
    QUuid uuid(const QString &key) const;
    std::optional<QUuid> optionalUuid(const QString &key) const;
    QJsonObject childObject(const QString &key) const;
    QJsonArray array(const QString &key) const;
    std::optional<QJsonArray> optionalArray(const QString &key) const;
    // A list whose elements must all be texts (respectively UUID texts).
    QStringList strings(const QString &key) const;
    QList<QUuid> uuids(const QString &key) const;

    // A nested record, decoded with fromJson(object, path).
    template <typename T>
    T record(const QString &key, T (*fromJson)(const QJsonObject &, const QString &)) const
    {
        return fromJson(childObject(key), path(key));
    }
    template <typename T>
    std::optional<T> optionalRecord(const QString &key, T (*fromJson)(const QJsonObject &, const QString &)) const
    {
        if (!has(key))
            return std::nullopt;
        return record<T>(key, fromJson);
    }

    // An enumeration travels as its raw string; a string that is no raw value fails.
    template <typename E>
    E enumeration(const QString &key, std::optional<E> (*parse)(const QString &)) const
    {
        const QString raw = string(key);
        if (const auto value = parse(raw))
            return *value;
        throw DecodingError(path(key), QStringLiteral("Unknown value “%1” for “%2”.").arg(raw, key));
    }
    template <typename E>
    std::optional<E> optionalEnumeration(const QString &key, std::optional<E> (*parse)(const QString &)) const
    {
        if (!has(key))
            return std::nullopt;
        return enumeration<E>(key, parse);
    }

    // Each element of an array of records, decoded with fromJson(object, path).
    template <typename T>
    QList<T> records(const QString &key, T (*fromJson)(const QJsonObject &, const QString &)) const
    {
        return recordsOf<T>(array(key), path(key), fromJson);
    }
    template <typename T>
    static QList<T> recordsOf(const QJsonArray &array, const QString &arrayPath,
                              T (*fromJson)(const QJsonObject &, const QString &))
    {
        QList<T> result;
        result.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString elementPath = arrayPath + QStringLiteral("[%1]").arg(i);
            if (!array.at(i).isObject())
                throw DecodingError(elementPath, QStringLiteral("Expected an object."));
            result.append(fromJson(array.at(i).toObject(), elementPath));
        }
        return result;
    }

    [[noreturn]] void fail(const QString &key, const QString &description) const;

private:
    QJsonValue required(const QString &key) const;

    QJsonObject m_object;
    QString m_path;
};

// Writes the fields of one record: absent optionals are left out, never written as null.
class JsonWriter {
public:
    JsonWriter &set(const QString &key, const QJsonValue &value);
    JsonWriter &set(const QString &key, const QString &value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, const char *value) { return set(key, QString::fromUtf8(value)); }
    JsonWriter &set(const QString &key, bool value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, int value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, qint64 value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, double value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, const QDateTime &value) { return set(key, JsonCoding::dateValue(value)); }
    JsonWriter &set(const QString &key, const QUuid &value);
    JsonWriter &set(const QString &key, const QJsonObject &value) { return set(key, QJsonValue(value)); }
    JsonWriter &set(const QString &key, const QJsonArray &value) { return set(key, QJsonValue(value)); }

    template <typename T>
    JsonWriter &set(const QString &key, const std::optional<T> &value)
    {
        if (value)
            set(key, *value);
        return *this;
    }

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace lumora
