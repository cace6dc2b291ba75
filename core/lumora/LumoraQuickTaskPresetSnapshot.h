// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>

namespace lumora {

// The model and reasoning effort of a quick-task preset, as carried in sync records.
struct LumoraQuickTaskPresetSnapshot {
    QString model;
    QString reasoningEffort;

    bool operator==(const LumoraQuickTaskPresetSnapshot &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static LumoraQuickTaskPresetSnapshot fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
