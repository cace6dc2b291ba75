// SPDX-License-Identifier: MIT
#include "agents/QuickTaskModelCatalog.h"

#include "agents/UserHome.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/JsonCoding.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace lumora::QuickTaskModelCatalog {
namespace {

// Effort used when a model names no usable level of its own, and the default level given to every
// OpenCode entry.
const QString defaultEffort = QStringLiteral("medium");

// The known ladder from highest to lowest, so that preferredReasoningEffort meets the highest
// supported effort first.
QStringList descendingEfforts()
{
    QStringList ladder = knownReasoningEfforts();
    std::reverse(ladder.begin(), ladder.end());
    return ladder;
}

// Returns the first effort on `ladder` that the model supports; failing that, its own default
// level if supported, then its first listed level, then "medium". With supported levels {low,
// medium, high}, the ascending ladder gives "low" and the descending one gives "high".
QString preferredReasoningEffort(const Model &model, const QStringList &ladder)
{
    for (const QString &effort : ladder) {
        if (model.supports(effort))
            return effort;
    }
    if (model.supports(model.defaultReasoningLevel))
        return model.defaultReasoningLevel;
    if (!model.supportedReasoningLevels.isEmpty())
        return model.supportedReasoningLevels.first();
    return defaultEffort;
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// The assistant programs' files are the user's: one that is a FIFO, a device or huge is
// unusable, never waited for or read without end.
std::optional<QJsonObject> readJsonObjectFile(const QString &path)
{
    // Any FileSystemError from reading yields no object, as do JSON that does not parse and a top
    // level that is not an object; callers then fall back to their defaults.
    QByteArray bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The path of one element of a list field, as decoding errors name it.
QString elementPath(const JsonReader &reader, const QString &key, qsizetype index)
{
    // Appends "[i]" to the reader's path for `key`, so an error in the third model of the cache
    // names index 2.
    return reader.path(key) + QStringLiteral("[%1]").arg(index);
}

// Throws DecodingError when the value is no object.
QJsonObject objectAt(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        throw DecodingError(path, QStringLiteral("Expected an object."));
    return value.toObject();
}

// Reads one entry of the Codex models cache. A level that is not an object throws DecodingError
// through objectAt, which loadCodexAvailableModels catches.
Model codexModel(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    Model model;
    model.identifier = reader.string(QStringLiteral("slug"));
    model.displayName = reader.string(QStringLiteral("display_name"));
    model.description = reader.string(QStringLiteral("description"));
    model.defaultReasoningLevel = reader.string(QStringLiteral("default_reasoning_level"));
    const QJsonArray levels = reader.array(QStringLiteral("supported_reasoning_levels"));
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const QString levelPath = elementPath(reader, QStringLiteral("supported_reasoning_levels"), i);
        const QString effort =
            JsonReader(objectAt(levels.at(i), levelPath), levelPath).string(QStringLiteral("effort"));
        // The effort ends up inside a configuration argument of the program; only efforts
        // the system knows are passed on.
        if (knownReasoningEfforts().contains(effort))
            model.supportedReasoningLevels.append(effort);
    }
    return model;
}

const QString codexCachePath()
{
    return userHomeDirectory() + QStringLiteral("/.codex/models_cache.json");
}

const QString openCodeConfigPath()
{
    return userHomeDirectory() + QStringLiteral("/.config/opencode/opencode.json");
}

// Fixed list, because nothing is read from disk for Claude; "sonnet" is the one claudeDefaultModel
// looks for.
QList<Model> claudeAvailableModels()
{
    return {
        {QStringLiteral("sonnet"),
         QStringLiteral("Sonnet"),
         QStringLiteral("Balanced Claude model alias for code work."),
         QStringLiteral("medium"),
         {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}},
        {QStringLiteral("opus"),
         QStringLiteral("Opus"),
         QStringLiteral("Highest-capability Claude model alias for deeper reasoning."),
         QStringLiteral("medium"),
         {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("max")}},
    };
}

// The empty identifier marks "use the configured default"; presetModelOptions turns it into the
// option key "default".
Model openCodeDefaultEntry()
{
    return {QString(), QStringLiteral("Default"), QStringLiteral("Use the default OpenCode model from config."),
            defaultEffort, openCodeReasoningEfforts()};
}

// Joins trimmed provider and model path with one slash, adding it only when the path lacks a
// leading one: (" openai ", "gpt-x") gives "openai/gpt-x", ("p", "/m") gives "p/m", and an empty
// side gives the other side alone.
QString canonicalOpenCodeModelIdentifier(const QString &providerIdentifier, const QString &modelPath)
{
    const QString provider = trimmed(providerIdentifier);
    QString path = trimmed(modelPath);
    if (provider.isEmpty())
        return path;
    if (path.isEmpty())
        return provider;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return provider + path;
}

// Sorted keys make the walk over providers and models deterministic, so which of two colliding
// identifiers is kept does not depend on object order.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    return keys;
}

struct OpenCodeEntry {
    Model model;
    // Lowercased once, so the sort can compare it with the configured default without converting
    // on every comparison.
    QString lowerIdentifier;
};

// Throws DecodingError when the configuration lacks "provider" or a provider lacks "models".
QList<OpenCodeEntry> openCodeEntries(const QJsonObject &config)
{
    const JsonReader reader(config, QStringLiteral("config"));
    const QJsonObject providers = reader.childObject(QStringLiteral("provider"));
    QList<OpenCodeEntry> entries;
    QStringList seen;
    for (const QString &providerKey : sortedKeys(providers)) {
        const QString providerPath = QStringLiteral("config.provider.") + providerKey;
        const JsonReader provider(objectAt(providers.value(providerKey), providerPath), providerPath);
        const QString providerName = trimmed(provider.optionalString(QStringLiteral("name")).value_or(QString()));
        const QJsonObject models = provider.childObject(QStringLiteral("models"));
        for (const QString &modelKey : sortedKeys(models)) {
            const QString modelPath = provider.path(QStringLiteral("models")) + QLatin1Char('.') + modelKey;
            const JsonReader configured(objectAt(models.value(modelKey), modelPath), modelPath);
            const QString modelName = trimmed(configured.optionalString(QStringLiteral("name")).value_or(QString()));
            const QString identifier = canonicalOpenCodeModelIdentifier(providerKey, modelKey);
            // Different keys can produce one identifier, e.g. provider "a" with model "b/c" and
            // provider "a/b" with model "c" both give "a/b/c"; only the first one met is listed.
            if (identifier.isEmpty() || seen.contains(identifier))
                continue;
            seen.append(identifier);
            QStringList descriptionParts;
            for (const QString &part : {providerName, modelName}) {
                if (!part.isEmpty())
                    descriptionParts.append(part);
            }
            // Shown by its configured name when it has one, otherwise by its identifier; the
            // description joins provider name and model name with a space, leaving out whichever
            // is empty.
            Model model{identifier, modelName.isEmpty() ? identifier : modelName,
                        descriptionParts.join(QLatin1Char(' ')), defaultEffort, openCodeReasoningEfforts()};
            entries.append({model, identifier.toLower()});
        }
    }
    return entries;
}

QList<Model> loadOpenCodeAvailableModels()
{
    // The Default entry always comes first, and it is all that is returned when the configuration
    // is missing, unreadable or malformed.
    QList<Model> result{openCodeDefaultEntry()};
    const auto config = readJsonObjectFile(openCodeConfigPath());
    if (!config)
        return result;
    QList<OpenCodeEntry> entries;
    std::optional<QString> configuredDefault;
    try {
        entries = openCodeEntries(*config);
        if (const auto model = JsonReader(*config).optionalString(QStringLiteral("model")))
            configuredDefault = normalizedOpenCodeModelIdentifier(*model).toLower();
    } catch (const DecodingError &) {
        return result;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The configured default model sorts first; the rest go by identifier, compared without regard
    // to case. The stable sort keeps key order among entries the collator treats as equal.
    std::stable_sort(entries.begin(), entries.end(), [&](const OpenCodeEntry &a, const OpenCodeEntry &b) {
        const bool aIsDefault = configuredDefault && a.lowerIdentifier == *configuredDefault;
        const bool bIsDefault = configuredDefault && b.lowerIdentifier == *configuredDefault;
        if (aIsDefault != bIsDefault)
            return aIsDefault;
        return collator.compare(a.model.identifier, b.model.identifier) < 0;
    });
    for (const OpenCodeEntry &entry : entries)
        result.append(entry.model);
    return result;
}

// Case-insensitive substring test; `second` may be null to test one word only.
bool containsEither(const QString &text, const char *first, const char *second)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String(first)) || (second && lower.contains(QLatin1String(second)));
}

std::optional<Model> claudeDefaultModel(const QList<Model> &models)
{
    if (models.isEmpty())
        return std::nullopt;
    for (const Model &model : models) {
        if (model.identifier == QStringLiteral("sonnet"))
            return model;
    }
    return models.first();
}

// The backends differ only in how a Codex model is picked; `codexChoice` gets a non-empty list.
std::optional<Model> defaultModel(const QList<Model> &models, QuickTaskCLIBackend backend,
                                  Model (*codexChoice)(const QList<Model> &))
{
    if (models.isEmpty())
        return std::nullopt;
    switch (backend) {
    case QuickTaskCLIBackend::Codex: return codexChoice(models);
    case QuickTaskCLIBackend::Claude: return claudeDefaultModel(models);
    case QuickTaskCLIBackend::OpenCode: return std::nullopt;
    }
    // Reached only for a value outside the enumeration.
    Q_UNREACHABLE();
    return {};
}

} // namespace

QString Model::lowestSupportedReasoningEffort() const
{
    return preferredReasoningEffort(*this, knownReasoningEfforts());
}

QString Model::highestSupportedReasoningEffort() const
{
    return preferredReasoningEffort(*this, descendingEfforts());
}

// Field names here are the ones fromJson reads back.
QJsonObject Model::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("identifier"), identifier)
        .set(QStringLiteral("displayName"), displayName)
        .set(QStringLiteral("description"), description)
        .set(QStringLiteral("defaultReasoningLevel"), defaultReasoningLevel)
        .set(QStringLiteral("supportedReasoningLevels"), QJsonArray::fromStringList(supportedReasoningLevels))
        .object();
}

// Unlike codexModel, levels are taken as stored, with no check against the known ladder; an
// element that is not a string throws DecodingError naming its index.
Model Model::fromJson(const QJsonObject &object, const QString &path)
{
    const JsonReader reader(object, path);
    Model model;
    model.identifier = reader.string(QStringLiteral("identifier"));
    model.displayName = reader.string(QStringLiteral("displayName"));
    model.description = reader.string(QStringLiteral("description"));
    model.defaultReasoningLevel = reader.string(QStringLiteral("defaultReasoningLevel"));
    const QJsonArray levels = reader.array(QStringLiteral("supportedReasoningLevels"));
    for (qsizetype i = 0; i < levels.size(); ++i) {
        if (!levels.at(i).isString())
            throw DecodingError(elementPath(reader, QStringLiteral("supportedReasoningLevels"), i),
                                QStringLiteral("Expected a string."));
        model.supportedReasoningLevels.append(levels.at(i).toString());
    }
    return model;
}

// Ordered from lowest to highest, and lowest/highestSupportedReasoningEffort rely on that order.
const QStringList &knownReasoningEfforts()
{
    static const QStringList ladder = {QStringLiteral("minimal"), QStringLiteral("low"),   QStringLiteral("medium"),
                                       QStringLiteral("high"),    QStringLiteral("xhigh"), QStringLiteral("max")};
    return ladder;
}

QList<Model> availableModels(QuickTaskCLIBackend backend)
{
    switch (backend) {
    case QuickTaskCLIBackend::Codex: return loadCodexAvailableModels();
    case QuickTaskCLIBackend::Claude: return claudeAvailableModels();
    case QuickTaskCLIBackend::OpenCode: return loadOpenCodeAvailableModels();
    }
    Q_UNREACHABLE();
    return {};
}

// One malformed entry anywhere makes the whole result empty, not just that entry. Entries with no
// visibility, or with visibility "list", are kept; any other visibility hides the model.
QList<Model> loadCodexAvailableModels()
{
    const auto cache = readJsonObjectFile(codexCachePath());
    if (!cache)
        return {};
    QList<Model> models;
    try {
        const JsonReader reader(*cache, QStringLiteral("cache"));
        const QJsonArray entries = reader.array(QStringLiteral("models"));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString path = elementPath(reader, QStringLiteral("models"), i);
            const QJsonObject entry = objectAt(entries.at(i), path);
            const Model model = codexModel(entry, path);
            const auto visibility = JsonReader(entry, path).optionalString(QStringLiteral("visibility"));
            if (!visibility || *visibility == QStringLiteral("list"))
                models.append(model);
        }
    } catch (const DecodingError &) {
        return {};
    }
    return models;
}

std::optional<Model> defaultBestModel(const QList<Model> &models, QuickTaskCLIBackend backend)
{
    // Prefers the first model whose identifier contains neither "mini" nor "spark": [gpt-mini,
    // gpt-large] gives gpt-large. When every model matches, the first one is used.
    return defaultModel(models, backend, [](const QList<Model> &codexModels) {
        for (const Model &model : codexModels) {
            if (!containsEither(model.identifier, "mini", "spark"))
                return model;
        }
        return codexModels.first();
    });
}

std::optional<Model> defaultFastModel(const QList<Model> &models, QuickTaskCLIBackend backend)
{
    // The first pass takes a "spark" identifier or a description mentioning "fast"; the second
    // takes a "mini" identifier; otherwise the first model is used. [gpt, gpt-mini] gives
    // gpt-mini.
    return defaultModel(models, backend, [](const QList<Model> &codexModels) {
        for (const Model &model : codexModels) {
            if (containsEither(model.identifier, "spark", nullptr)
                || containsEither(model.description, "fast", nullptr))
                return model;
        }
        for (const Model &model : codexModels) {
            if (containsEither(model.identifier, "mini", nullptr))
                return model;
        }
        return codexModels.first();
    });
}

// Voice drafts use the same choice as the best model.
std::optional<Model> defaultVoiceDraftModel(const QList<Model> &models, QuickTaskCLIBackend backend)
{
    return defaultBestModel(models, backend);
}

QList<QuickTaskPresetModelOption> presetModelOptions(QuickTaskCLIBackend backend, const QList<Model> &models)
{
    QList<QuickTaskPresetModelOption> options;
    for (const Model &model : models) {
        // An option's key is the lowercased identifier, except that OpenCode's empty-identifier
        // Default entry gets "default".
        const bool isOpenCodeDefault = backend == QuickTaskCLIBackend::OpenCode && model.identifier.isEmpty();
        options.append({model.identifier, isOpenCodeDefault ? QStringLiteral("default") : model.identifier.toLower()});
    }
    return options;
}

QString normalizedOpenCodeModelIdentifier(const QString &identifier)
{
    const QString text = trimmed(identifier);
    // Splits at the first slash only, so "p / a/b" becomes "p/a/b"; text with no slash is returned
    // trimmed.
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return text;
    return canonicalOpenCodeModelIdentifier(text.left(slash), text.mid(slash + 1));
}

} // namespace lumora::QuickTaskModelCatalog
