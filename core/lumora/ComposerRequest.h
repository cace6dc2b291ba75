// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// An editor request: the text that lumora-edit hands to the application, with where it
// came from. Its id also names its files in the queue.
struct ComposerRequest {
    QUuid id;
    QDateTime createdAt;
    std::optional<QString> cwd;
    QString initialText;
    std::optional<QString> filePath;
    std::optional<QString> sourceApplicationBundleIdentifier;
    std::optional<qint32> sourceApplicationPID;

    bool operator==(const ComposerRequest &other) const;

    // The same request without its text: what is kept of it once a composer holds the text,
    // so that a big text is not held twice.
    ComposerRequest withoutText() const;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static ComposerRequest fromJson(const QJsonObject &object, const QString &path = {});
    // The file's bytes, as JsonCoding::encode(toJson()) gives them, and back (throws
    // DecodingError); the text goes straight between the bytes and the record.
    QByteArray toJsonBytes() const;
    static ComposerRequest fromJsonBytes(const QByteArray &bytes);
};

} // namespace lumora
