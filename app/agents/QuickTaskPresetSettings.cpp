// SPDX-License-Identifier: MIT
#include "agents/QuickTaskPresetSettings.h"

#include "lumora/JsonCoding.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace lumora {

QuickTaskPresetSettings QuickTaskPresetSettings::sanitized(const std::optional<QuickTaskPresetSettings> &settings,
                                                           const QList<QuickTaskModelCatalog::Model> &models,
                                                           QuickTaskCLIBackend backend)
{
    QList<QuickTaskPreset> presets;
    if (settings) {
        // Presets that cannot be repaired stay (as empty presets) so that the rows after
        // them keep their shortcuts.
        for (const QuickTaskPreset &preset : settings->presets.mid(0, maximumPresetCount))
            presets.append(QuickTaskPreset::sanitized(preset, models, backend));
    }
    // Both an absent settings value and a stored empty list give the Best and Fast defaults, which
    // may themselves be empty presets when the catalog picks no model.
    if (presets.isEmpty()) {
        presets = {QuickTaskPreset::defaultPreset(QuickTaskPreset::DefaultProfile::Best, models, backend),
                   QuickTaskPreset::defaultPreset(QuickTaskPreset::DefaultProfile::Fast, models, backend)};
    }
    // presets is never empty here, so lastIndex is at least 0 and the clamp bounds stay ordered;
    // e.g. a stored 12 with nine presets becomes 8, and -3 becomes 0.
    const int lastIndex = int(presets.size()) - 1;
    const int preferred = settings ? std::clamp(settings->selectedPresetIndex, 0, lastIndex) : 0;
    return {presets, selectedPresetIndexFor(presets, preferred, models, backend)};
}

int QuickTaskPresetSettings::selectedPresetIndexFor(const QList<QuickTaskPreset> &presets, int preferredIndex,
                                                    const QList<QuickTaskModelCatalog::Model> &models,
                                                    QuickTaskCLIBackend backend)
{
    if (preferredIndex < 0 || preferredIndex >= presets.size())
        return 0;
    if (presets.at(preferredIndex).isAvailable(models, backend))
        return preferredIndex;
    // When the preferred row cannot run, the first usable row from the top is chosen; when none
    // can, the preferred index is returned unchanged.
    for (int i = 0; i < presets.size(); ++i) {
        if (presets.at(i).isAvailable(models, backend))
            return i;
    }
    return preferredIndex;
}

QJsonObject QuickTaskPresetSettings::toJson() const
{
    QJsonArray list;
    for (const QuickTaskPreset &preset : presets)
        list.append(preset.toJson());
    return JsonWriter()
        .set(QStringLiteral("presets"), list)
        .set(QStringLiteral("selectedPresetIndex"), qint64(selectedPresetIndex))
        .object();
}

QuickTaskPresetSettings QuickTaskPresetSettings::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    QuickTaskPresetSettings settings;
    settings.presets = reader.records<QuickTaskPreset>(QStringLiteral("presets"), &QuickTaskPreset::fromJson);
    // Any int is accepted when reading; sanitized() is what clamps it to the preset rows.
    settings.selectedPresetIndex = int(reader.integer(
        QStringLiteral("selectedPresetIndex"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return settings;
}

} // namespace lumora
