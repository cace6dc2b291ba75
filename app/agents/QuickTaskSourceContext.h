// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace lumora {

// The application that was frontmost when a quick-task composer was opened, so that focus
// can go back to it and a retry can start from the same place.
struct QuickTaskSourceContext {
    std::optional<QString> bundleIdentifier;
    std::optional<qint32> processIdentifier;

    bool operator==(const QuickTaskSourceContext &) const = default;

    QJsonObject toJson() const;
    static QuickTaskSourceContext fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
