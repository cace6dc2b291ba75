// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include "lumora/ChunkedText.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// The application's answer to one editor request.
struct ComposerResponse {
    enum class Disposition { Submitted, Cancelled };

    QUuid id; // the id of the request that is answered
    QDateTime respondedAt;
    Disposition disposition = Disposition::Cancelled;
    std::optional<QString> updatedText; // given with "submitted", left out with "cancelled"

    bool operator==(const ComposerResponse &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static ComposerResponse fromJson(const QJsonObject &object, const QString &path = {});
    // The file's bytes, as JsonCoding::encode(toJson()) gives them, and back (throws
    // DecodingError); the text goes straight between the bytes and the record.
    QByteArray toJsonBytes() const;
    // The same with `text` as the updated text instead of its own.
    QByteArray toJsonBytes(const std::optional<ChunkedText> &text) const;
    static ComposerResponse fromJsonBytes(const QByteArray &bytes);
};

// "submitted", "cancelled".
QString rawValue(ComposerResponse::Disposition disposition);
std::optional<ComposerResponse::Disposition> parseDisposition(const QString &raw);

} // namespace lumora
