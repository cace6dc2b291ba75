// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskPreset.h"
#include "agents/QuickTaskPresetSettings.h"

#include <QString>

#include <optional>

namespace lumora {

// The user's choices for quick tasks and voice drafting, kept in the standard UserDefaults.
// Nothing is cached: every call reads the settings and, where it needs one, the backend's
// model list afresh, and repairs what it read against that list, so stored values heal as
// the assistant programs' model lists change. Main thread only.
namespace AppSettings {

namespace Keys {
inline const QString quickTaskBackend = QStringLiteral("QuickTaskBackend");
inline const QString presetSettingsByBackend = QStringLiteral("QuickTaskPresetSettingsByBackend");
inline const QString voiceRewriteSettingsByBackend = QStringLiteral("VoicePromptRewriteSettingsByBackend");
inline const QString configurationSchemaVersion = QStringLiteral("QuickTaskConfigurationSchemaVersion");
inline const QString completionNotificationsEnabled = QStringLiteral("CompletionNotificationsEnabled");
} // namespace Keys

inline constexpr int currentConfigurationSchemaVersion = 1;

// The selected backend; Codex when nothing (or anything unknown) is stored. Never writes.
QuickTaskCLIBackend quickTaskCLIBackend();
void setQuickTaskCLIBackend(QuickTaskCLIBackend backend);
// Whether a known backend is stored (rather than nothing or something unknown).
bool hasValidStoredQuickTaskCLIBackend();

// The current backend's presets, repaired; the repaired value is stored back on every read.
QuickTaskPresetSettings quickTaskPresetSettings();
// Repairs the value and stores it for the current backend.
void setQuickTaskPresetSettings(const QuickTaskPresetSettings &settings);
// The selected preset when it can run with the current model list.
std::optional<QuickTaskPreset> selectedQuickTaskPreset();

// The current backend's model override for voice rewrites, checked against its model list.
std::optional<QString> voicePromptRewriteModelIdentifier();
// Nothing, an empty text or (for Codex and Claude) an unknown model clears the override.
void setVoicePromptRewriteModelIdentifier(const std::optional<QString> &identifier);
// The current backend's effort override for voice rewrites, checked against the model the
// rewrite will use.
std::optional<QString> voicePromptRewriteReasoningEffort();
void setVoicePromptRewriteReasoningEffort(const std::optional<QString> &effort);
// The model and effort a voice transcript is rewritten with for the current backend. The
// model may be empty (Codex without a models cache; OpenCode's own default).
QuickTaskPreset voicePromptRewritePreset();

// Whether a finished quick task posts a notification; true unless a Boolean false is stored.
bool areCompletionNotificationsEnabled();

// Called once at launch: configurations of older schemas start again from the defaults.
void resetQuickTaskConfigurationForCurrentSchemaIfNeeded();

} // namespace AppSettings
} // namespace lumora
