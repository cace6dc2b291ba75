// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskModelCatalog.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace lumora {

// A model and a reasoning effort for one assistant program. For OpenCode an empty model means
// "the model configured in OpenCode"; for Codex and Claude it means "not configured".
struct QuickTaskPreset {
    QString model;
    QString reasoningEffort;

    bool operator==(const QuickTaskPreset &) const = default;

    // The kinds of default preset a backend gets.
    enum class DefaultProfile { Best, Fast, VoiceDraft };

    // Both fields non-empty.
    bool isConfigured() const;
    // As above; for OpenCode only the effort matters and it must be one of OpenCode's.
    bool isConfiguredFor(QuickTaskCLIBackend backend) const;
    // Whether the preset can run with this model list.
    bool isAvailable(const QList<QuickTaskModelCatalog::Model> &models, QuickTaskCLIBackend backend) const;
    // The first model of the list with this preset's identifier.
    std::optional<QuickTaskModelCatalog::Model> resolvedModel(const QList<QuickTaskModelCatalog::Model> &models) const;

    // "<shortcut>   <model> <effort>" (lower case; "default" for OpenCode's empty model) or
    // "<shortcut>   unavailable"; the shortcut is the one assigned to the preset's row.
    QString menuTitle(int position, QuickTaskCLIBackend backend) const;

    // The preset a voice transcript is rewritten with, for an optional chosen model.
    static QuickTaskPreset voiceDraft(const std::optional<QString> &modelIdentifier,
                                      const QList<QuickTaskModelCatalog::Model> &models, QuickTaskCLIBackend backend);
    // A stored preset brought in line with the current model list.
    static QuickTaskPreset sanitized(const QuickTaskPreset &preset, const QList<QuickTaskModelCatalog::Model> &models,
                                     QuickTaskCLIBackend backend);
    static QuickTaskPreset defaultPreset(DefaultProfile profile, const QList<QuickTaskModelCatalog::Model> &models,
                                         QuickTaskCLIBackend backend);
    static QString defaultReasoningEffort(DefaultProfile profile, const QuickTaskModelCatalog::Model &model,
                                          QuickTaskCLIBackend backend);

    // Plain JSON; both keys are required.
    QJsonObject toJson() const;
    static QuickTaskPreset fromJson(const QJsonObject &object, const QString &path = {});

private:
    static QString keyboardShortcutLabel(int position);
};

} // namespace lumora
