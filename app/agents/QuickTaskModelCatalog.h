// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// One entry of a model pop-up.
struct QuickTaskPresetModelOption {
    QString identifier;
    QString title;

    bool operator==(const QuickTaskPresetModelOption &) const = default;
};

// Which models each assistant program can use and which reasoning efforts each model takes.
// Nothing is cached: every call reads the programs' own files again, because they change
// them whenever they like. Safe to call from any thread.
namespace QuickTaskModelCatalog {

struct Model {
    QString identifier; // passed to the program; empty only for OpenCode's "Default" entry
    QString displayName;
    QString description;
    QString defaultReasoningLevel;
    QStringList supportedReasoningLevels;

    bool operator==(const Model &) const = default;

    // The first effort of the ascending (lowest) or descending (highest) ladder that the
    // model supports; else its default when supported; else its first effort; else "medium".
    QString lowestSupportedReasoningEffort() const;
    QString highestSupportedReasoningEffort() const;
    bool supports(const QString &effort) const { return supportedReasoningLevels.contains(effort); }

    QJsonObject toJson() const;
    static Model fromJson(const QJsonObject &object, const QString &path = {});
};

// Every reasoning effort the system knows, lowest first. Efforts from anywhere else are
// never passed to a program.
const QStringList &knownReasoningEfforts();

// The backend's model list: Codex from ~/.codex/models_cache.json, Claude a fixed pair of
// aliases, OpenCode a "Default" entry followed by the models of ~/.config/opencode/opencode.json.
QList<Model> availableModels(QuickTaskCLIBackend backend);
QList<Model> loadCodexAvailableModels();

std::optional<Model> defaultBestModel(const QList<Model> &models, QuickTaskCLIBackend backend);
std::optional<Model> defaultFastModel(const QList<Model> &models, QuickTaskCLIBackend backend);
std::optional<Model> defaultVoiceDraftModel(const QList<Model> &models, QuickTaskCLIBackend backend);

QList<QuickTaskPresetModelOption> presetModelOptions(QuickTaskCLIBackend backend, const QList<Model> &models);

// "provider/model" with one slash, trimmed; a text without a slash is only trimmed.
QString normalizedOpenCodeModelIdentifier(const QString &identifier);

} // namespace QuickTaskModelCatalog
} // namespace lumora
