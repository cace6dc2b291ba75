// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// The description of a file attached to a panel or a command (sync record).
struct LumoraRemoteAttachment {
    QUuid id;
    QString displayName;
    QString filename;
    std::optional<QString> contentTypeIdentifier;
    std::optional<qint64> byteCount;
    std::optional<QString> assetRecordName; // the relay object holding the content, if it is there
    std::optional<QString> checksumSHA256;
    bool isImage = false;
    QDateTime createdAt;

    bool operator==(const LumoraRemoteAttachment &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static LumoraRemoteAttachment fromJson(const QJsonObject &object, const QString &path = {});
};

QJsonArray toJson(const QList<LumoraRemoteAttachment> &attachments);

} // namespace lumora
