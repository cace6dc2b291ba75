// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskPreset.h"

#include <QJsonObject>
#include <QList>

#include <optional>

namespace lumora {

// The presets of one backend and the selected one. The position of a preset is also its
// shortcut row (Ctrl+1 for the first).
struct QuickTaskPresetSettings {
    static constexpr int maximumPresetCount = 9;

    QList<QuickTaskPreset> presets;
    int selectedPresetIndex = 0;

    bool operator==(const QuickTaskPresetSettings &) const = default;

    // At most nine presets, each repaired; an empty list becomes the backend's two defaults
    // (best, fast); the selection moved onto a usable preset when there is one.
    static QuickTaskPresetSettings sanitized(const std::optional<QuickTaskPresetSettings> &settings,
                                             const QList<QuickTaskModelCatalog::Model> &models,
                                             QuickTaskCLIBackend backend);

    // Plain JSON; both keys are required, and so are the keys of every preset.
    QJsonObject toJson() const;
    static QuickTaskPresetSettings fromJson(const QJsonObject &object, const QString &path = {});

private:
    static int selectedPresetIndexFor(const QList<QuickTaskPreset> &presets, int preferredIndex,
                                      const QList<QuickTaskModelCatalog::Model> &models, QuickTaskCLIBackend backend);
};

} // namespace lumora
