// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ChunkedText.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace lumora::JsonCoding {

// Records that carry one long text (an editor request's initialText, a response's
// updatedText) read and write it apart from their other fields: a text of megabytes would
// otherwise be copied into a QJsonValue and out again, and Qt's reader takes a character at a
// time through a string with escapes. The bytes are the same as JsonCoding::encode gives and
// takes for the whole object.

// Decodes like decodeObject; when the value under `textKey` is a string it is handed over in
// `text` and the object keeps an empty string in its place (so the record's own type checks
// still see text there). A flat object (strings, integers, true, false, null) is read by a
// scanner of its own; anything else goes through decodeObject, with the same result.
QJsonObject decodeObjectWithText(const QByteArray &bytes, const QString &textKey, std::optional<QString> &text);

// A record read with its fromJson, the long text put into `field`.
template <typename Record, typename Field>
Record decodeRecordWithText(const QByteArray &bytes, const QString &textKey, Field Record::*field)
{
    std::optional<QString> text;
    Record record = Record::fromJson(decodeObjectWithText(bytes, textKey, text));
    if (text)
        record.*field = std::move(*text);
    return record;
}

// What encode gives for `object` with `text` (when there is one) under `textKey`.
QByteArray encodeObjectWithText(const QJsonObject &object, const QString &textKey,
                                const std::optional<ChunkedText> &text);

} // namespace lumora::JsonCoding
