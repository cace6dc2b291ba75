// SPDX-License-Identifier: MIT
#include "agents/QuickTaskPreset.h"

#include "common/ShortcutNames.h"

#include "lumora/JsonCoding.h"
#include "platform/hotkeys/ShortcutStore.h"

namespace lumora {

using QuickTaskModelCatalog::Model;

namespace {

// The effort names this file hands out itself: "max" and "low" are OpenCode's Best and other
// defaults, and "medium" is the last resort when nothing else applies.
const QString medium = QStringLiteral("medium");
const QString low = QStringLiteral("low");
const QString high = QStringLiteral("high");
const QString max = QStringLiteral("max");

// Returns preferred only when the model lists it; e.g. preferred "low" on a model supporting
// {"medium","high"} gives the fallback, which callers compute from the model's own ladder.
QString preferredOrFallback(const Model &model, const QString &preferred, const QString &fallback)
{
    return model.supports(preferred) ? preferred : fallback;
}

} // namespace

bool QuickTaskPreset::isConfigured() const
{
    return !model.isEmpty() && !reasoningEffort.isEmpty();
}

// For OpenCode the model may be empty, meaning OpenCode's configured model, so only the effort is
// checked, and it must be one of openCodeReasoningEfforts(); other backends need both fields.
bool QuickTaskPreset::isConfiguredFor(QuickTaskCLIBackend backend) const
{
    if (backend == QuickTaskCLIBackend::OpenCode)
        return !reasoningEffort.isEmpty() && openCodeReasoningEfforts().contains(reasoningEffort);
    return isConfigured();
}

// Linear search, so when two models share an identifier the first in the list wins; an empty
// preset model matches only a model whose identifier is empty.
std::optional<Model> QuickTaskPreset::resolvedModel(const QList<Model> &models) const
{
    for (const Model &candidate : models) {
        if (candidate.identifier == model)
            return candidate;
    }
    return std::nullopt;
}

// OpenCode presets are never checked against the list, and an empty list proves nothing, so both
// cases fall back to the configuration test; otherwise the model must be listed and accept the
// stored effort.
bool QuickTaskPreset::isAvailable(const QList<Model> &models, QuickTaskCLIBackend backend) const
{
    if (backend == QuickTaskCLIBackend::OpenCode || models.isEmpty())
        return isConfiguredFor(backend);
    const auto resolved = resolvedModel(models);
    return resolved && resolved->supports(reasoningEffort);
}

QString QuickTaskPreset::menuTitle(int position, QuickTaskCLIBackend backend) const
{
    const QString label = keyboardShortcutLabel(position) + QStringLiteral("   ");
    if (!isConfiguredFor(backend))
        return label + QStringLiteral("unavailable");
    // Only an OpenCode preset passes isConfiguredFor with an empty model, shown as "default"; e.g.
    // model "GPT-5" with effort "High" gives "<shortcut>   gpt-5 high".
    const QString modelTitle = model.isEmpty() ? QStringLiteral("default") : model.toLower();
    return label + modelTitle + QLatin1Char(' ') + reasoningEffort.toLower();
}

QString QuickTaskPreset::keyboardShortcutLabel(int position)
{
    const auto &names = ShortcutNames::quickTaskPresetSelectionNames();
    // Positions outside the shortcut name list, negative ones included, show "none", as does a
    // name for which the store returns no combination.
    if (position < 0 || position >= names.size())
        return QStringLiteral("none");
    // The store answers the user's combination, else the name's default.
    const auto combination = ShortcutStore::standard().shortcut(names.at(position));
    return combination ? ShortcutStore::displayText(*combination) : QStringLiteral("none");
}

QString QuickTaskPreset::defaultReasoningEffort(DefaultProfile profile, const Model &model, QuickTaskCLIBackend backend)
{
    // OpenCode ignores the model; Codex takes the top of the model's ladder for Best, its default
    // or first effort (else "medium") for Fast, and the bottom for VoiceDraft; Claude prefers
    // "high" for Best and "low" otherwise, falling back to the model's extreme.
    switch (backend) {
    case QuickTaskCLIBackend::OpenCode: return profile == DefaultProfile::Best ? max : low;
    case QuickTaskCLIBackend::Codex:
        switch (profile) {
        case DefaultProfile::Best: return model.highestSupportedReasoningEffort();
        case DefaultProfile::Fast:
            if (model.supports(model.defaultReasoningLevel))
                return model.defaultReasoningLevel;
            return model.supportedReasoningLevels.isEmpty() ? medium : model.supportedReasoningLevels.first();
        case DefaultProfile::VoiceDraft: return model.lowestSupportedReasoningEffort();
        }
        break;
    case QuickTaskCLIBackend::Claude:
        if (profile == DefaultProfile::Best)
            return preferredOrFallback(model, high, model.highestSupportedReasoningEffort());
        return preferredOrFallback(model, low, model.lowestSupportedReasoningEffort());
    }
    Q_UNREACHABLE();
    return {};
}

QuickTaskPreset QuickTaskPreset::defaultPreset(DefaultProfile profile, const QList<Model> &models,
                                               QuickTaskCLIBackend backend)
{
    // OpenCode gets an empty model, i.e. whatever OpenCode is configured with, so its defaults do
    // not depend on the model list.
    if (backend == QuickTaskCLIBackend::OpenCode)
        return {QString(), profile == DefaultProfile::Best ? max : low};
    std::optional<Model> model;
    switch (profile) {
    case DefaultProfile::Best: model = QuickTaskModelCatalog::defaultBestModel(models, backend); break;
    case DefaultProfile::Fast: model = QuickTaskModelCatalog::defaultFastModel(models, backend); break;
    case DefaultProfile::VoiceDraft: model = QuickTaskModelCatalog::defaultVoiceDraftModel(models, backend); break;
    }
    // When the catalog picks no model, e.g. from an empty list, the result is an empty preset,
    // which isConfigured() reports as not configured.
    if (!model)
        return {};
    return {model->identifier, defaultReasoningEffort(profile, *model, backend)};
}

QuickTaskPreset QuickTaskPreset::sanitized(const QuickTaskPreset &preset, const QList<Model> &models,
                                           QuickTaskCLIBackend backend)
{
    if (backend == QuickTaskCLIBackend::OpenCode) {
        // OpenCode presets are never looked up in a list: the model is only normalised and an
        // unknown effort becomes "medium".
        const bool knownEffort = openCodeReasoningEfforts().contains(preset.reasoningEffort);
        return {QuickTaskModelCatalog::normalizedOpenCodeModelIdentifier(preset.model),
                knownEffort ? preset.reasoningEffort : medium};
    }
    // "latest_best" was how earlier versions said "the best model there is".
    if (backend == QuickTaskCLIBackend::Codex && preset.model == QStringLiteral("latest_best"))
        return defaultPreset(DefaultProfile::Best, models, backend);
    // An empty list can validate nothing, so a complete preset is kept as stored and a half-filled
    // one is cleared.
    if (models.isEmpty())
        return preset.isConfigured() ? preset : QuickTaskPreset{};
    const auto model = preset.resolvedModel(models);
    // A model missing from the list empties the preset rather than removing it, so the settings
    // keep their row positions.
    if (!model)
        return {};
    // Repair order is stored effort, model default, first listed effort, then "medium"; e.g.
    // "xhigh" on a model supporting {"low","medium"} with default "medium" becomes "medium".
    if (model->supports(preset.reasoningEffort))
        return {model->identifier, preset.reasoningEffort};
    if (model->supports(model->defaultReasoningLevel))
        return {model->identifier, model->defaultReasoningLevel};
    if (!model->supportedReasoningLevels.isEmpty())
        return {model->identifier, model->supportedReasoningLevels.first()};
    return {model->identifier, medium};
}

QuickTaskPreset QuickTaskPreset::voiceDraft(const std::optional<QString> &modelIdentifier, const QList<Model> &models,
                                            QuickTaskCLIBackend backend)
{
    // For OpenCode the chosen identifier is only trimmed, and no choice means an empty model, i.e.
    // OpenCode's configured one; the effort is always "low".
    if (backend == QuickTaskCLIBackend::OpenCode)
        return {modelIdentifier.value_or(QString()).trimmed(), low};
    if (models.isEmpty())
        return {};
    if (modelIdentifier) {
        // A temporary preset is built only to reuse resolvedModel's identifier lookup.
        const auto model = QuickTaskPreset{*modelIdentifier, {}}.resolvedModel(models);
        if (model) {
            const QString effort = backend == QuickTaskCLIBackend::Codex
                ? model->lowestSupportedReasoningEffort()
                : preferredOrFallback(*model, low, model->lowestSupportedReasoningEffort());
            return {model->identifier, effort};
        }
    }
    // Reached when no identifier was given or it names no listed model.
    return defaultPreset(DefaultProfile::VoiceDraft, models, backend);
}

QJsonObject QuickTaskPreset::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("model"), model)
        .set(QStringLiteral("reasoningEffort"), reasoningEffort)
        .object();
}

QuickTaskPreset QuickTaskPreset::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    // Values are taken as stored; sanitized() is what checks them against a model list.
    return {reader.string(QStringLiteral("model")), reader.string(QStringLiteral("reasoningEffort"))};
}

} // namespace lumora
