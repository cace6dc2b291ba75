// SPDX-License-Identifier: MIT
#include "agents/AppSettings.h"

#include "agents/QuickTaskModelCatalog.h"

#include "lumora/JsonCoding.h"
#include "lumora/UserDefaults.h"

#include <QJsonObject>

namespace lumora::AppSettings {

using QuickTaskModelCatalog::Model;

namespace {

// The voice-rewrite choice of one backend. overrideEnabled governs only the model.
struct VoicePromptRewriteSelection {
    std::optional<QString> modelIdentifier;
    std::optional<QString> reasoningEffort;
    bool overrideEnabled = false;

    // Writes all three fields, so an identifier with overrideEnabled false stays on disk and comes
    // back if the override is turned on again.
    QJsonObject toJson() const
    {
        return JsonWriter()
            .set(QStringLiteral("modelIdentifier"), modelIdentifier)
            .set(QStringLiteral("reasoningEffort"), reasoningEffort)
            .set(QStringLiteral("overrideEnabled"), overrideEnabled)
            .object();
    }

    // A DecodingError thrown while reading these fields is caught by loadSlot, which then treats
    // this backend's entry as unset rather than failing the caller.
    static VoicePromptRewriteSelection fromJson(const QJsonObject &object, const QString &path)
    {
        const JsonReader reader(object, path);
        return {reader.optionalString(QStringLiteral("modelIdentifier")),
                reader.optionalString(QStringLiteral("reasoningEffort")),
                reader.boolean(QStringLiteral("overrideEnabled"))};
    }
};

// Each backend's entry is decoded on its own: an entry this version cannot read (written by
// hand, or by another version) reads as unset, and a write for one backend leaves the other
// backends' entries exactly as they were stored.
QJsonObject storedBlob(const QString &key)
{
    // Absent keys and values of another type both read as an empty object, so storeSlot then
    // starts a fresh map instead of failing.
    const QJsonValue value = UserDefaults::standard().value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

// The backend's raw value is both the key inside the stored map and the path passed to fromJson
// for decoding errors.
template <typename T>
std::optional<T> loadSlot(const QString &key, QuickTaskCLIBackend backend)
{
    const QString slot = rawValue(backend);
    const QJsonValue entry = storedBlob(key).value(slot);
    if (!entry.isObject())
        return std::nullopt;
    try {
        return T::fromJson(entry.toObject(), slot);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

// Read, change, write: only this backend's key is replaced, and every other entry in the map is
// written back as it was read.
template <typename T>
void storeSlot(const QString &key, QuickTaskCLIBackend backend, const T &value)
{
    QJsonObject blob = storedBlob(key);
    blob.insert(rawValue(backend), value.toJson());
    UserDefaults::standard().setValue(key, blob);
}

std::optional<VoicePromptRewriteSelection> loadVoiceSelection(QuickTaskCLIBackend backend)
{
    return loadSlot<VoicePromptRewriteSelection>(Keys::voiceRewriteSettingsByBackend, backend);
}

void storeVoiceSelection(QuickTaskCLIBackend backend, const VoicePromptRewriteSelection &selection)
{
    storeSlot(Keys::voiceRewriteSettingsByBackend, backend, selection);
}

// Linear scan by exact identifier; an empty list never matches.
bool hasModel(const QList<Model> &models, const QString &identifier)
{
    for (const Model &model : models) {
        if (model.identifier == identifier)
            return true;
    }
    return false;
}

// Treats an empty string like nothing, e.g. optional("") gives nullopt, so stored empty texts
// never count as a choice.
std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

// The model the voice rewrite will use with this backend and list, if the list knows it.
std::optional<Model> voiceDraftModel(const QList<Model> &models, QuickTaskCLIBackend backend)
{
    // The stored override feeds the draft, and resolvedModel yields a model only when the list
    // contains the draft's choice.
    const QuickTaskPreset draft = QuickTaskPreset::voiceDraft(voicePromptRewriteModelIdentifier(), models, backend);
    return draft.resolvedModel(models);
}

bool voiceEffortSupported(const QString &effort, const QList<Model> &models, QuickTaskCLIBackend backend)
{
    // OpenCode overrides are not checked against the list, so efforts are checked against its
    // fixed list instead of a model's.
    if (backend == QuickTaskCLIBackend::OpenCode)
        return openCodeReasoningEfforts().contains(effort);
    const auto model = voiceDraftModel(models, backend);
    // When the draft model is not in the list, no effort counts as supported and callers clear it.
    return model && model->supports(effort);
}

} // namespace

QuickTaskCLIBackend quickTaskCLIBackend()
{
    const auto raw = UserDefaults::standard().string(Keys::quickTaskBackend);
    // An unknown stored value also falls back to Codex, e.g. a backend removed since it was
    // stored.
    return raw ? quickTaskCLIBackendFromRawValue(*raw).value_or(QuickTaskCLIBackend::Codex)
               : QuickTaskCLIBackend::Codex;
}

void setQuickTaskCLIBackend(QuickTaskCLIBackend backend)
{
    UserDefaults::standard().setValue(Keys::quickTaskBackend, rawValue(backend));
}

bool hasValidStoredQuickTaskCLIBackend()
{
    const auto stored = UserDefaults::standard().string(Keys::quickTaskBackend);
    // Unlike quickTaskCLIBackend, this tells a stored Codex apart from the Codex fallback.
    return stored && quickTaskCLIBackendFromRawValue(*stored).has_value();
}

QuickTaskPresetSettings quickTaskPresetSettings()
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
    // A missing or undecodable entry arrives here as nullopt, and sanitized builds the settings
    // from that.
    const auto stored = loadSlot<QuickTaskPresetSettings>(Keys::presetSettingsByBackend, backend);
    const QuickTaskPresetSettings repaired = QuickTaskPresetSettings::sanitized(stored, models, backend);
    // Repaired against an empty catalogue (before the program's first run wrote it, or while
    // its file is missing) the list is no choice of the user's: it is not stored, so the
    // presets heal when models appear and a stored choice survives a missing file.
    if (!models.isEmpty())
        storeSlot(Keys::presetSettingsByBackend, backend, repaired);
    // Returned repaired even when not stored, so callers see a usable list while the catalogue is
    // empty.
    return repaired;
}

void setQuickTaskPresetSettings(const QuickTaskPresetSettings &settings)
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
    // Sanitized before storing, so an invalid selection or preset is never written.
    storeSlot(Keys::presetSettingsByBackend, backend, QuickTaskPresetSettings::sanitized(settings, models, backend));
}

std::optional<QuickTaskPreset> selectedQuickTaskPreset()
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    const QuickTaskPresetSettings settings = quickTaskPresetSettings();
    const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
    const int index = settings.selectedPresetIndex;
    // Example: with 3 presets, indices 0 to 2 pass and 3 or -1 return nothing.
    if (index < 0 || index >= settings.presets.size())
        return std::nullopt;
    const QuickTaskPreset &preset = settings.presets.at(index);
    // A preset in range can still be unavailable, e.g. its model has left the list.
    return preset.isAvailable(models, backend) ? std::optional(preset) : std::nullopt;
}

std::optional<QString> voicePromptRewriteModelIdentifier()
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    const auto selection = loadVoiceSelection(backend);
    // A disabled override returns nothing but keeps its stored identifier.
    if (!selection || !selection->overrideEnabled)
        return std::nullopt;
    if (!nonEmpty(selection->modelIdentifier)) {
        // Enabled with an empty identifier is repaired on read: the override is disabled and the
        // effort is kept.
        storeVoiceSelection(backend, {std::nullopt, selection->reasoningEffort, false});
        return std::nullopt;
    }
    if (backend == QuickTaskCLIBackend::OpenCode) {
        // OpenCode overrides are not checked against the list: OpenCode knows models that
        // its configuration file does not declare.
        const QString identifier =
            QuickTaskModelCatalog::normalizedOpenCodeModelIdentifier(*selection->modelIdentifier);
        // Stores the normalized form so later reads return it without rewriting.
        if (identifier != *selection->modelIdentifier)
            storeVoiceSelection(backend, {identifier, selection->reasoningEffort, true});
        return identifier;
    }
    const QString identifier = *selection->modelIdentifier;
    const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
    // An empty list cannot disprove the identifier, so it is kept until models appear.
    if (models.isEmpty() || hasModel(models, identifier))
        return identifier;
    // Unknown model: the override is cleared and disabled and the effort survives.
    storeVoiceSelection(backend, {std::nullopt, selection->reasoningEffort, false});
    return std::nullopt;
}

void setVoicePromptRewriteModelIdentifier(const std::optional<QString> &value)
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    std::optional<QString> identifier;
    if (value) {
        // Example: "  gpt  " becomes "gpt"; "   " becomes "" and then nothing.
        identifier = backend == QuickTaskCLIBackend::OpenCode
            ? QuickTaskModelCatalog::normalizedOpenCodeModelIdentifier(*value)
            : value->trimmed();
    }
    identifier = nonEmpty(identifier);
    if (identifier && backend != QuickTaskCLIBackend::OpenCode) {
        const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
        // As on read, an empty catalogue accepts any identifier.
        if (!models.isEmpty() && !hasModel(models, *identifier))
            identifier.reset();
    }
    const auto current = loadVoiceSelection(backend);
    // overrideEnabled follows whether an identifier survived the checks, and the stored effort is
    // carried over.
    storeVoiceSelection(backend,
                        {identifier, current ? current->reasoningEffort : std::nullopt, identifier.has_value()});
}

std::optional<QString> voicePromptRewriteReasoningEffort()
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    const auto selection = loadVoiceSelection(backend);
    if (!selection || !nonEmpty(selection->reasoningEffort))
        return std::nullopt;
    const QString effort = *selection->reasoningEffort;
    const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
    if (voiceEffortSupported(effort, models, backend))
        return effort;
    // Only the effort is cleared; the model and override flag stay.
    storeVoiceSelection(backend, {selection->modelIdentifier, std::nullopt, selection->overrideEnabled});
    return std::nullopt;
}

void setVoicePromptRewriteReasoningEffort(const std::optional<QString> &value)
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    std::optional<QString> effort = nonEmpty(value);
    if (effort) {
        const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
        // An unsupported effort is dropped, and storing nothing also clears any earlier effort.
        if (!voiceEffortSupported(*effort, models, backend))
            effort.reset();
    }
    const auto current = loadVoiceSelection(backend);
    storeVoiceSelection(
        backend,
        {current ? current->modelIdentifier : std::nullopt, effort, current ? current->overrideEnabled : false});
}

QuickTaskPreset voicePromptRewritePreset()
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend();
    const QList<Model> models = QuickTaskModelCatalog::availableModels(backend);
    const QuickTaskPreset draft = QuickTaskPreset::voiceDraft(voicePromptRewriteModelIdentifier(), models, backend);
    // Returning before the effort read keeps voicePromptRewriteReasoningEffort from clearing the
    // stored effort while the model cannot be resolved, e.g. with an empty catalogue.
    if (backend != QuickTaskCLIBackend::OpenCode && !draft.resolvedModel(models))
        return draft;
    // The stored effort wins when valid, else the draft's own effort.
    return {draft.model, voicePromptRewriteReasoningEffort().value_or(draft.reasoningEffort)};
}

bool areCompletionNotificationsEnabled()
{
    // A missing value means enabled.
    return UserDefaults::standard().boolean(Keys::completionNotificationsEnabled).value_or(true);
}

void resetQuickTaskConfigurationForCurrentSchemaIfNeeded()
{
    UserDefaults &defaults = UserDefaults::standard();
    // A missing version reads as 0, so a first launch with version 1 resets once and then writes
    // 1.
    if (defaults.integer(Keys::configurationSchemaVersion).value_or(0) >= currentConfigurationSchemaVersion)
        return;
    // Only the per-backend preset and voice maps go; the backend choice and the notification flag
    // stay.
    defaults.remove(Keys::presetSettingsByBackend);
    defaults.remove(Keys::voiceRewriteSettingsByBackend);
    defaults.setValue(Keys::configurationSchemaVersion, currentConfigurationSchemaVersion);
}

} // namespace lumora::AppSettings
