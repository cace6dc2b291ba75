// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>

namespace lumora {

// A range in a panel's text, counted in UTF-16 code units (as QString counts them).
struct LumoraTextSelection {
    qint64 location = 0;
    qint64 length = 0; // 0 for an insertion point

    bool operator==(const LumoraTextSelection &other) const = default;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static LumoraTextSelection fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
