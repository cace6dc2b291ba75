// SPDX-License-Identifier: MIT
#include "agents/AppSettings.h"

#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumora;
using Backend = QuickTaskCLIBackend;
namespace Keys = AppSettings::Keys;

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QJsonObject blob(const QString &key)
{
    return defaults().value(key).toObject();
}

QJsonObject presetJson(const char *model, const char *effort)
{
    return QuickTaskPreset{QString::fromUtf8(model), QString::fromUtf8(effort)}.toJson();
}

QJsonObject voiceJson(std::optional<QString> model, std::optional<QString> effort, bool overrideEnabled)
{
    QJsonObject object{{QStringLiteral("overrideEnabled"), overrideEnabled}};
    if (model)
        object.insert(QStringLiteral("modelIdentifier"), *model);
    if (effort)
        object.insert(QStringLiteral("reasoningEffort"), *effort);
    return object;
}

} // namespace

class AppSettingsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void freshInstallation();
    void backendRawValues_data();
    void backendRawValues();
    void presetsAreRepairedAndStoredPerBackend();
    void malformedEntryKeepsTheOtherBackends();
    void selectedPresetMustBeUsable();
    void schemaResetRunsOnce();
    void voiceModelOverride();
    void voiceModelOverrideIsClearedWhenUnknown();
    void voiceEffortOverride();
    void voiceBlobWithoutOverrideFlagReadsAsEmpty();
    void voiceRewritePreset();
    void completionNotificationsNeedABooleanToBeOff_data();
    void completionNotificationsNeedABooleanToBeOff();

private:
    void writeCodexCache(const QStringList &slugs);

    std::unique_ptr<lumora::test::TestHome> m_root;
};

void AppSettingsTest::init()
{
    m_root = std::make_unique<lumora::test::TestHome>();
    QVERIFY(m_root->isValid());
    m_root->enter();
}

void AppSettingsTest::writeCodexCache(const QStringList &slugs)
{
    QJsonArray models;
    for (const QString &slug : slugs) {
        models.append(QJsonObject{
            {QStringLiteral("slug"), slug},
            {QStringLiteral("display_name"), slug},
            {QStringLiteral("description"), QStringLiteral("A model.")},
            {QStringLiteral("default_reasoning_level"), QStringLiteral("medium")},
            {QStringLiteral("supported_reasoning_levels"),
             QJsonArray{QJsonObject{{QStringLiteral("effort"), QStringLiteral("low")}},
                        QJsonObject{{QStringLiteral("effort"), QStringLiteral("medium")}},
                        QJsonObject{{QStringLiteral("effort"), QStringLiteral("high")}}}},
        });
    }
    QVERIFY(QDir().mkpath(QDir(m_root->home()).filePath(QStringLiteral(".codex"))));
    QFile file(QDir(m_root->home()).filePath(QStringLiteral(".codex/models_cache.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("models"), models}}).toJson());
}

void AppSettingsTest::freshInstallation()
{
    QCOMPARE(AppSettings::quickTaskCLIBackend(), Backend::Codex);
    QVERIFY(!defaults().contains(Keys::quickTaskBackend)); // the default is not written back
    // No Codex models cache: two unconfigured presets, not stored (they are no choice of the
    // user's, and the defaults follow once Codex names its models).
    const QuickTaskPresetSettings expected{{QuickTaskPreset{}, QuickTaskPreset{}}, 0};
    QCOMPARE(AppSettings::quickTaskPresetSettings(), expected);
    QVERIFY(!blob(Keys::presetSettingsByBackend).contains(QStringLiteral("codex")));
    QVERIFY(!AppSettings::selectedQuickTaskPreset());
    QVERIFY(AppSettings::areCompletionNotificationsEnabled());
    QVERIFY(!AppSettings::voicePromptRewriteModelIdentifier());
    QCOMPARE(AppSettings::voicePromptRewritePreset(), QuickTaskPreset{});

    // The settings survive a fresh read of the file (another process, the next launch).
    AppSettings::setQuickTaskCLIBackend(Backend::Claude);
    UserDefaults reread(UserDefaults::standardFilePath());
    QCOMPARE(reread.string(Keys::quickTaskBackend), QStringLiteral("claude"));
}

void AppSettingsTest::backendRawValues_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<Backend>("backend");
    QTest::newRow("claude") << QJsonValue(QStringLiteral("claude")) << Backend::Claude;
    QTest::newRow("opencode") << QJsonValue(QStringLiteral("opencode")) << Backend::OpenCode;
    QTest::newRow("capitalised") << QJsonValue(QStringLiteral("Claude")) << Backend::Codex;
    QTest::newRow("not a string") << QJsonValue(2) << Backend::Codex;
}

void AppSettingsTest::backendRawValues()
{
    QFETCH(QJsonValue, stored);
    defaults().setValue(Keys::quickTaskBackend, stored);
    QTEST(AppSettings::quickTaskCLIBackend(), "backend");
    QCOMPARE(defaults().value(Keys::quickTaskBackend), stored); // reading never rewrites it
}

void AppSettingsTest::presetsAreRepairedAndStoredPerBackend()
{
    const QJsonObject codexSlot{{QStringLiteral("presets"), QJsonArray{presetJson("gpt", "high")}},
                                {QStringLiteral("selectedPresetIndex"), 0}};
    QJsonArray twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(presetJson("opus", "max"));
    defaults().setValue(
        Keys::presetSettingsByBackend,
        QJsonObject{{QStringLiteral("codex"), codexSlot},
                    {QStringLiteral("claude"),
                     QJsonObject{{QStringLiteral("presets"), twelve}, {QStringLiteral("selectedPresetIndex"), 11}}}});
    AppSettings::setQuickTaskCLIBackend(Backend::Claude);
    const QuickTaskPresetSettings claude = AppSettings::quickTaskPresetSettings();
    QCOMPARE(claude.presets.size(), 9);
    QCOMPARE(claude.selectedPresetIndex, 8);
    QCOMPARE(blob(Keys::presetSettingsByBackend).value(QStringLiteral("claude")).toObject(), claude.toJson());

    AppSettings::setQuickTaskCLIBackend(Backend::OpenCode);
    QCOMPARE(AppSettings::quickTaskPresetSettings().presets,
             (QList<QuickTaskPreset>{{QString(), QStringLiteral("max")}, {QString(), QStringLiteral("low")}}));
    // The setter repairs too: an OpenCode effort it does not know becomes "medium".
    AppSettings::setQuickTaskPresetSettings({{{QStringLiteral("a//b"), QStringLiteral("xhigh")}}, 0});
    QCOMPARE(AppSettings::quickTaskPresetSettings(),
             (QuickTaskPresetSettings{{{QStringLiteral("a/b"), QStringLiteral("medium")}}, 0}));

    // Switching backends copies nothing: Codex's slot is as it was stored.
    QCOMPARE(blob(Keys::presetSettingsByBackend).value(QStringLiteral("codex")).toObject(), codexSlot);
    AppSettings::setQuickTaskCLIBackend(Backend::Codex);
    QCOMPARE(AppSettings::quickTaskPresetSettings().presets,
             (QList<QuickTaskPreset>{{QStringLiteral("gpt"), QStringLiteral("high")}}));
}

void AppSettingsTest::malformedEntryKeepsTheOtherBackends()
{
    // Claude's entry lacks a required key; Codex's entry is fine.
    const QJsonObject codexSlot{{QStringLiteral("presets"), QJsonArray{presetJson("gpt", "high")}},
                                {QStringLiteral("selectedPresetIndex"), 0}};
    const QJsonObject brokenClaude{{QStringLiteral("presets"), QJsonArray{QJsonObject{{QStringLiteral("model"), 5}}}}};
    defaults().setValue(Keys::presetSettingsByBackend,
                        QJsonObject{{QStringLiteral("codex"), codexSlot}, {QStringLiteral("claude"), brokenClaude}});
    QCOMPARE(AppSettings::quickTaskPresetSettings().presets,
             (QList<QuickTaskPreset>{{QStringLiteral("gpt"), QStringLiteral("high")}}));
    QCOMPARE(blob(Keys::presetSettingsByBackend).value(QStringLiteral("claude")).toObject(), brokenClaude);

    // Writing Claude's slot replaces only Claude's entry.
    AppSettings::setQuickTaskCLIBackend(Backend::Claude);
    QCOMPARE(AppSettings::quickTaskPresetSettings().presets.first(),
             (QuickTaskPreset{QStringLiteral("sonnet"), QStringLiteral("high")}));
    QCOMPARE(blob(Keys::presetSettingsByBackend).value(QStringLiteral("codex")).toObject(), codexSlot);

    // The same holds for the voice settings.
    defaults().setValue(
        Keys::voiceRewriteSettingsByBackend,
        QJsonObject{{QStringLiteral("codex"), voiceJson(QStringLiteral("gpt"), std::nullopt, true)},
                    {QStringLiteral("claude"), QJsonObject{{QStringLiteral("modelIdentifier"), true}}}});
    QVERIFY(!AppSettings::voicePromptRewriteModelIdentifier());
    AppSettings::setVoicePromptRewriteModelIdentifier(QStringLiteral("opus"));
    QCOMPARE(blob(Keys::voiceRewriteSettingsByBackend).value(QStringLiteral("codex")).toObject(),
             voiceJson(QStringLiteral("gpt"), std::nullopt, true));
    QCOMPARE(AppSettings::voicePromptRewriteModelIdentifier(), QStringLiteral("opus"));
}

void AppSettingsTest::selectedPresetMustBeUsable()
{
    AppSettings::setQuickTaskCLIBackend(Backend::Claude);
    QCOMPARE(AppSettings::selectedQuickTaskPreset(),
             (QuickTaskPreset{QStringLiteral("sonnet"), QStringLiteral("high")}));
    // Codex with a cache that no longer lists the stored model: nothing usable.
    writeCodexCache({QStringLiteral("gpt-new")});
    AppSettings::setQuickTaskCLIBackend(Backend::Codex);
    defaults().setValue(Keys::presetSettingsByBackend,
                        QJsonObject{{QStringLiteral("codex"),
                                     QJsonObject{{QStringLiteral("presets"), QJsonArray{presetJson("gpt-old", "low")}},
                                                 {QStringLiteral("selectedPresetIndex"), 0}}}});
    QVERIFY(!AppSettings::selectedQuickTaskPreset());
    QCOMPARE(AppSettings::quickTaskPresetSettings().presets, QList<QuickTaskPreset>{QuickTaskPreset{}});
}

void AppSettingsTest::schemaResetRunsOnce()
{
    defaults().setValue(Keys::presetSettingsByBackend, QJsonObject{{QStringLiteral("codex"), QJsonObject{}}});
    defaults().setValue(Keys::voiceRewriteSettingsByBackend, QJsonObject{});
    defaults().setValue(Keys::configurationSchemaVersion, 0);
    AppSettings::resetQuickTaskConfigurationForCurrentSchemaIfNeeded();
    QVERIFY(!defaults().contains(Keys::presetSettingsByBackend));
    QVERIFY(!defaults().contains(Keys::voiceRewriteSettingsByBackend));
    QCOMPARE(defaults().integer(Keys::configurationSchemaVersion), 1);

    AppSettings::setQuickTaskPresetSettings({{{QStringLiteral("gpt"), QStringLiteral("low")}}, 0});
    AppSettings::resetQuickTaskConfigurationForCurrentSchemaIfNeeded();
    QVERIFY(defaults().contains(Keys::presetSettingsByBackend));
}

void AppSettingsTest::voiceModelOverride()
{
    // Codex without a models cache: any trimmed identifier is kept.
    AppSettings::setVoicePromptRewriteModelIdentifier(QStringLiteral("  gpt-voice \n"));
    QCOMPARE(blob(Keys::voiceRewriteSettingsByBackend).value(QStringLiteral("codex")).toObject(),
             voiceJson(QStringLiteral("gpt-voice"), std::nullopt, true));
    QCOMPARE(AppSettings::voicePromptRewriteModelIdentifier(), QStringLiteral("gpt-voice"));
    AppSettings::setVoicePromptRewriteModelIdentifier(QStringLiteral("  "));
    QVERIFY(!AppSettings::voicePromptRewriteModelIdentifier());
    QCOMPARE(blob(Keys::voiceRewriteSettingsByBackend).value(QStringLiteral("codex")).toObject(),
             voiceJson(std::nullopt, std::nullopt, false));

    // OpenCode: normalised, not checked against the list, and a stored un-normalised
    // identifier is rewritten on read.
    AppSettings::setQuickTaskCLIBackend(Backend::OpenCode);
    defaults().setValue(
        Keys::voiceRewriteSettingsByBackend,
        QJsonObject{{QStringLiteral("opencode"), voiceJson(QStringLiteral(" p//m "), QStringLiteral("high"), true)}});
    QCOMPARE(AppSettings::voicePromptRewriteModelIdentifier(), QStringLiteral("p/m"));
    QCOMPARE(blob(Keys::voiceRewriteSettingsByBackend).value(QStringLiteral("opencode")).toObject(),
             voiceJson(QStringLiteral("p/m"), QStringLiteral("high"), true));
    // Override off: the stored model is not used.
    defaults().setValue(
        Keys::voiceRewriteSettingsByBackend,
        QJsonObject{{QStringLiteral("opencode"), voiceJson(QStringLiteral("p/m"), std::nullopt, false)}});
    QVERIFY(!AppSettings::voicePromptRewriteModelIdentifier());
}

void AppSettingsTest::voiceModelOverrideIsClearedWhenUnknown()
{
    writeCodexCache({QStringLiteral("gpt-a"), QStringLiteral("gpt-b")});
    defaults().setValue(
        Keys::voiceRewriteSettingsByBackend,
        QJsonObject{{QStringLiteral("codex"), voiceJson(QStringLiteral("gpt-gone"), QStringLiteral("high"), true)}});
    QVERIFY(!AppSettings::voicePromptRewriteModelIdentifier());
    QCOMPARE(blob(Keys::voiceRewriteSettingsByBackend).value(QStringLiteral("codex")).toObject(),
             voiceJson(std::nullopt, QStringLiteral("high"), false));
    AppSettings::setVoicePromptRewriteModelIdentifier(QStringLiteral("gpt-unknown"));
    QVERIFY(!AppSettings::voicePromptRewriteModelIdentifier());
    AppSettings::setVoicePromptRewriteModelIdentifier(QStringLiteral("gpt-b"));
    QCOMPARE(AppSettings::voicePromptRewriteModelIdentifier(), QStringLiteral("gpt-b"));
    // The effort stored earlier survives model changes.
    QCOMPARE(AppSettings::voicePromptRewriteReasoningEffort(), QStringLiteral("high"));
}

void AppSettingsTest::voiceEffortOverride()
{
    // Codex: the effort is checked against the voice-draft model (the best one, as no
    // override is set), also while the model override is off.
    writeCodexCache({QStringLiteral("gpt-a")});
    defaults().setValue(Keys::voiceRewriteSettingsByBackend,
                        QJsonObject{{QStringLiteral("codex"), voiceJson(std::nullopt, QStringLiteral("high"), false)}});
    QCOMPARE(AppSettings::voicePromptRewriteReasoningEffort(), QStringLiteral("high"));
    AppSettings::setVoicePromptRewriteReasoningEffort(QStringLiteral("max"));
    QVERIFY(!AppSettings::voicePromptRewriteReasoningEffort());
    // An unsupported stored effort is cleared on read.
    defaults().setValue(
        Keys::voiceRewriteSettingsByBackend,
        QJsonObject{{QStringLiteral("codex"), voiceJson(QStringLiteral("gpt-a"), QStringLiteral("xhigh"), true)}});
    QVERIFY(!AppSettings::voicePromptRewriteReasoningEffort());
    QCOMPARE(blob(Keys::voiceRewriteSettingsByBackend).value(QStringLiteral("codex")).toObject(),
             voiceJson(QStringLiteral("gpt-a"), std::nullopt, true));

    AppSettings::setQuickTaskCLIBackend(Backend::OpenCode);
    AppSettings::setVoicePromptRewriteReasoningEffort(QStringLiteral("xhigh"));
    QVERIFY(!AppSettings::voicePromptRewriteReasoningEffort());
    AppSettings::setVoicePromptRewriteReasoningEffort(QStringLiteral("max"));
    QCOMPARE(AppSettings::voicePromptRewriteReasoningEffort(), QStringLiteral("max"));
    QCOMPARE(blob(Keys::voiceRewriteSettingsByBackend).value(QStringLiteral("opencode")).toObject(),
             voiceJson(std::nullopt, QStringLiteral("max"), false));
}

void AppSettingsTest::voiceBlobWithoutOverrideFlagReadsAsEmpty()
{
    AppSettings::setQuickTaskCLIBackend(Backend::Claude);
    QJsonObject selection = voiceJson(QStringLiteral("opus"), QStringLiteral("max"), true);
    selection.remove(QStringLiteral("overrideEnabled"));
    defaults().setValue(Keys::voiceRewriteSettingsByBackend, QJsonObject{{QStringLiteral("claude"), selection}});
    QVERIFY(!AppSettings::voicePromptRewriteModelIdentifier());
    QVERIFY(!AppSettings::voicePromptRewriteReasoningEffort());
    QCOMPARE(AppSettings::voicePromptRewritePreset(),
             (QuickTaskPreset{QStringLiteral("sonnet"), QStringLiteral("low")}));
}

void AppSettingsTest::voiceRewritePreset()
{
    AppSettings::setQuickTaskCLIBackend(Backend::Claude);
    AppSettings::setVoicePromptRewriteModelIdentifier(QStringLiteral("opus"));
    QCOMPARE(AppSettings::voicePromptRewritePreset(), (QuickTaskPreset{QStringLiteral("opus"), QStringLiteral("low")}));
    AppSettings::setVoicePromptRewriteReasoningEffort(QStringLiteral("max"));
    QCOMPARE(AppSettings::voicePromptRewritePreset(), (QuickTaskPreset{QStringLiteral("opus"), QStringLiteral("max")}));

    // OpenCode without an override: its own default model, the stored effort.
    AppSettings::setQuickTaskCLIBackend(Backend::OpenCode);
    QCOMPARE(AppSettings::voicePromptRewritePreset(), (QuickTaskPreset{QString(), QStringLiteral("low")}));
    AppSettings::setVoicePromptRewriteReasoningEffort(QStringLiteral("high"));
    AppSettings::setVoicePromptRewriteModelIdentifier(QStringLiteral("p/m"));
    QCOMPARE(AppSettings::voicePromptRewritePreset(), (QuickTaskPreset{QStringLiteral("p/m"), QStringLiteral("high")}));
}

void AppSettingsTest::completionNotificationsNeedABooleanToBeOff_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("false") << QJsonValue(false) << false;
    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("the text false") << QJsonValue(QStringLiteral("false")) << true;
    QTest::newRow("zero") << QJsonValue(0) << true;
}

void AppSettingsTest::completionNotificationsNeedABooleanToBeOff()
{
    QFETCH(QJsonValue, stored);
    defaults().setValue(Keys::completionNotificationsEnabled, stored);
    QTEST(AppSettings::areCompletionNotificationsEnabled(), "enabled");
}

QTEST_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
