// SPDX-License-Identifier: MIT
#include "lumora/LumoraQuickTaskPresetSnapshot.h"

#include "lumora/JsonCoding.h"
#include "lumora/TextEquality.h"

namespace lumora {

// Two presets are equal when both model and reasoningEffort match under sameText; these are the
// only fields compared.
bool LumoraQuickTaskPresetSnapshot::operator==(const LumoraQuickTaskPresetSnapshot &other) const
{
    return sameText(model, other.model) && sameText(reasoningEffort, other.reasoningEffort);
}

// Writes each field under the key fromJson reads it from, so the two methods stay symmetric.
QJsonObject LumoraQuickTaskPresetSnapshot::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("model"), model)
        .set(QStringLiteral("reasoningEffort"), reasoningEffort)
        .object();
}

// Starts from a default-constructed preset and fills both fields from a reader built on the object
// and the given path.
LumoraQuickTaskPresetSnapshot LumoraQuickTaskPresetSnapshot::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    LumoraQuickTaskPresetSnapshot preset;
    preset.model = reader.string(QStringLiteral("model"));
    preset.reasoningEffort = reader.string(QStringLiteral("reasoningEffort"));
    return preset;
}

} // namespace lumora
