// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace lumora {

// One recorded failure of the error log.
struct ErrorLogEntry {
    QUuid id;
    QString title;
    QString detail;
    QString source;
    QDateTime recordedAt;

    bool operator==(const ErrorLogEntry &) const = default;

    QJsonObject toJson() const;
    static ErrorLogEntry fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
