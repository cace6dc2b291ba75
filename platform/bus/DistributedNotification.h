// SPDX-License-Identifier: MIT
#pragma once

#include <QMap>
#include <QString>

namespace lumora {

// A notification that crosses process boundaries: the tool tells the application that a
// request is waiting, or asks it a diagnostic question. The name keeps its dotted form
// ("zq.lumora.request-created"); an absent object travels as an empty string.
struct DistributedNotification {
    QString name;
    QString object;
    QMap<QString, QString> userInfo;

    bool operator==(const DistributedNotification &) const = default;
};

} // namespace lumora
