// SPDX-License-Identifier: MIT
#include "agents/QuickTaskPreset.h"
#include "agents/QuickTaskPresetSettings.h"

#include "platform/hotkeys/ShortcutStore.h"
#include "common/ShortcutNames.h"

#include "lumora/JsonCoding.h"
#include "../support/TestHome.h"

#include <QJsonArray>

#include <QTemporaryDir>
#include <QTest>

using namespace lumora;
using QuickTaskModelCatalog::Model;
using Backend = QuickTaskCLIBackend;

// Registers both types with Qt's meta-type system, so they can be QTest data columns and be read
// back by QFETCH and QTEST.
Q_DECLARE_METATYPE(QuickTaskPreset)
Q_DECLARE_METATYPE(QuickTaskCLIBackend)

namespace {

// These are the built-in Claude models. The rows below expect "sonnet" and "opus" to be in it,
// with "opus" at index 1, and "haiku" not to be.
QList<Model> claudeModels()
{
    return QuickTaskModelCatalog::availableModels(Backend::Claude);
}

// A Codex list as the models cache would give it.
QList<Model> codexModels()
{
    // Covers three effort shapes. gpt-big's default "medium" is one of its efforts. gpt-spark's
    // default "xhigh" is not one of its efforts. gpt-odd has no efforts at all. The repair and
    // default rows trace each shape separately.
    return {
        {QStringLiteral("gpt-big"),
         QStringLiteral("Big"),
         QStringLiteral("Strong."),
         QStringLiteral("medium"),
         {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh")}},
        {QStringLiteral("gpt-spark"),
         QStringLiteral("Spark"),
         QStringLiteral("Quick."),
         QStringLiteral("xhigh"),
         {QStringLiteral("minimal"), QStringLiteral("low")}},
        {QStringLiteral("gpt-odd"), QStringLiteral("Odd"), QStringLiteral("No efforts."), QStringLiteral("low"), {}},
    };
}

// The argument order is model then effort, so preset("opus", "max") reads as model "opus" with
// effort "max".
QuickTaskPreset preset(const char *model, const char *effort)
{
    return {QString::fromUtf8(model), QString::fromUtf8(effort)};
}

} // namespace

// Data-driven checks of single-preset repair, availability, defaults, voice drafts, preset-list
// repair, menu titles and JSON decoding across the Claude, Codex and OpenCode backends.
class QuickTaskPresetsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void repairingOnePreset_data();
    void repairingOnePreset();
    void availability_data();
    void availability();
    void defaultPresets_data();
    void defaultPresets();
    void voiceDraft_data();
    void voiceDraft();
    void repairingAList_data();
    void repairingAList();
    void menuTitles_data();
    void menuTitles();
    void menuTitleFollowsTheUsersShortcut();
    void jsonNeedsEveryKey();

private:
    // init builds a new TestHome before each test function, because menu titles read shortcuts
    // from the settings that live there.
    std::unique_ptr<lumora::test::TestHome> m_home;
};

void QuickTaskPresetsTest::init()
{
    // Menu titles read the shortcut store, which lives in the settings.
    m_home = std::make_unique<lumora::test::TestHome>();
    // QVERIFY returns from init on failure, so enter() only runs on a home that was created.
    QVERIFY(m_home->isValid());
    m_home->enter();
}

void QuickTaskPresetsTest::repairingOnePreset_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QList<Model>>("models");
    QTest::addColumn<QuickTaskPreset>("stored");
    QTest::addColumn<QuickTaskPreset>("repaired");
    // An effort the model lacks is replaced rather than dropped: sonnet with "max" keeps its model
    // and becomes "medium". A model missing from the catalog, or "latest_best" on Claude, clears
    // both fields.
    QTest::newRow("claude effort the model lacks")
        << Backend::Claude << claudeModels() << preset("sonnet", "max") << preset("sonnet", "medium");
    QTest::newRow("claude supported") << Backend::Claude << claudeModels() << preset("opus", "max")
                                      << preset("opus", "max");
    QTest::newRow("claude unknown model")
        << Backend::Claude << claudeModels() << preset("haiku", "low") << preset("", "");
    QTest::newRow("claude latest_best") << Backend::Claude << claudeModels() << preset("latest_best", "high")
                                        << preset("", "");
    // On Codex, "latest_best" resolves to the first listed model, gpt-big, with "xhigh", the last
    // of its listed efforts. The stored effort "low" is ignored.
    QTest::newRow("codex latest_best") << Backend::Codex << codexModels() << preset("latest_best", "low")
                                       << preset("gpt-big", "xhigh");
    QTest::newRow("codex effort falls back to the default")
        << Backend::Codex << codexModels() << preset("gpt-big", "max") << preset("gpt-big", "medium");
    // gpt-spark's default "xhigh" is not among its efforts, so the repair falls back to the first
    // listed one, "minimal". For gpt-big the fallback is its default "medium", because that
    // default is listed.
    QTest::newRow("codex default unsupported: first effort")
        << Backend::Codex << codexModels() << preset("gpt-spark", "high") << preset("gpt-spark", "minimal");
    // A model with an empty effort list still gets "medium", not its default "low".
    QTest::newRow("codex model without efforts")
        << Backend::Codex << codexModels() << preset("gpt-odd", "high") << preset("gpt-odd", "medium");
    // The lookup compares model names exactly, so "GPT-BIG" does not match "gpt-big" and the
    // preset is cleared.
    QTest::newRow("codex model is case-sensitive")
        << Backend::Codex << codexModels() << preset("GPT-BIG", "high") << preset("", "");
    // With no Codex list, nothing can be checked. A preset that names a model is kept as it is,
    // but one with an empty model is cleared entirely.
    QTest::newRow("codex without a list keeps a full preset")
        << Backend::Codex << QList<Model>{} << preset("gpt-x", "high") << preset("gpt-x", "high");
    QTest::newRow("codex without a list, no model")
        << Backend::Codex << QList<Model>{} << preset("", "high") << preset("", "");
    // OpenCode needs no model list. The model is trimmed and its doubled slash collapsed (" a//b "
    // becomes "a/b"). An effort OpenCode does not know, such as "xhigh", becomes "medium". An
    // empty model is kept, meaning the default model.
    QTest::newRow("opencode unknown effort")
        << Backend::OpenCode << QList<Model>{} << preset(" a//b ", "xhigh") << preset("a/b", "medium");
    QTest::newRow("opencode empty") << Backend::OpenCode << QList<Model>{} << preset("", "") << preset("", "medium");
    QTest::newRow("opencode kept") << Backend::OpenCode << QList<Model>{} << preset("", "minimal")
                                   << preset("", "minimal");
}

// QTEST compares the result with the "repaired" column using QuickTaskPreset's equality, so model
// and effort must both match.
void QuickTaskPresetsTest::repairingOnePreset()
{
    QFETCH(Backend, backend);
    QFETCH(QList<Model>, models);
    QFETCH(QuickTaskPreset, stored);
    QTEST(QuickTaskPreset::sanitized(stored, models, backend), "repaired");
}

// Availability only reports, it never repairs. The "sonnet"/"max" and OpenCode "xhigh" rows are
// false here, yet sanitized turns them into usable presets.
void QuickTaskPresetsTest::availability_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QList<Model>>("models");
    QTest::addColumn<QuickTaskPreset>("candidate");
    QTest::addColumn<bool>("available");
    QTest::newRow("claude supported") << Backend::Claude << claudeModels() << preset("opus", "max") << true;
    QTest::newRow("claude unsupported effort") << Backend::Claude << claudeModels() << preset("sonnet", "max") << false;
    QTest::newRow("codex unknown model") << Backend::Codex << codexModels() << preset("gpt-x", "low") << false;
    // With no Codex list, any named model counts as available and an empty model does not. This
    // mirrors the repair rows.
    QTest::newRow("codex without a list, configured")
        << Backend::Codex << QList<Model>{} << preset("gpt-x", "low") << true;
    QTest::newRow("codex without a list, empty") << Backend::Codex << QList<Model>{} << preset("", "") << false;
    // OpenCode ignores the model list it is given: an empty model means its default model and is
    // available.
    QTest::newRow("opencode default model") << Backend::OpenCode << codexModels() << preset("", "low") << true;
    QTest::newRow("opencode unknown effort") << Backend::OpenCode << QList<Model>{} << preset("a/b", "xhigh") << false;
}

void QuickTaskPresetsTest::availability()
{
    QFETCH(Backend, backend);
    QFETCH(QList<Model>, models);
    QFETCH(QuickTaskPreset, candidate);
    QTEST(candidate.isAvailable(models, backend), "available");
}

// Each row gives the expected Best, Fast and VoiceDraft presets for one backend and model list.
void QuickTaskPresetsTest::defaultPresets_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QList<Model>>("models");
    QTest::addColumn<QuickTaskPreset>("best");
    QTest::addColumn<QuickTaskPreset>("fast");
    QTest::addColumn<QuickTaskPreset>("voice");
    // On Claude, sonnet is chosen for every profile. Best uses "high" and Fast and VoiceDraft use
    // "low".
    QTest::newRow("claude") << Backend::Claude << claudeModels() << preset("sonnet", "high") << preset("sonnet", "low")
                            << preset("sonnet", "low");
    // With only opus in the list, the same efforts move to opus.
    QTest::newRow("claude opus only") << Backend::Claude << QList<Model>{claudeModels().at(1)} << preset("opus", "high")
                                      << preset("opus", "low") << preset("opus", "low");
    // Codex Best takes gpt-big at its last effort, "xhigh". Fast takes gpt-spark at its first
    // effort, "minimal". VoiceDraft keeps Best's model at "low".
    QTest::newRow("codex") << Backend::Codex << codexModels() << preset("gpt-big", "xhigh")
                           << preset("gpt-spark", "minimal") << preset("gpt-big", "low");
    // Without a Codex list, every profile is an empty preset.
    QTest::newRow("codex without a list")
        << Backend::Codex << QList<Model>{} << preset("", "") << preset("", "") << preset("", "");
    // OpenCode leaves the model empty (its default) and uses "max" for Best, even though "xhigh"
    // is refused by the availability check.
    QTest::newRow("opencode") << Backend::OpenCode << QList<Model>{} << preset("", "max") << preset("", "low")
                              << preset("", "low");
}

void QuickTaskPresetsTest::defaultPresets()
{
    QFETCH(Backend, backend);
    QFETCH(QList<Model>, models);
    using Profile = QuickTaskPreset::DefaultProfile;
    QTEST(QuickTaskPreset::defaultPreset(Profile::Best, models, backend), "best");
    QTEST(QuickTaskPreset::defaultPreset(Profile::Fast, models, backend), "fast");
    QTEST(QuickTaskPreset::defaultPreset(Profile::VoiceDraft, models, backend), "voice");
}

// identifier is an optional model override. An empty optional means no override.
void QuickTaskPresetsTest::voiceDraft_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QList<Model>>("models");
    QTest::addColumn<std::optional<QString>>("identifier");
    QTest::addColumn<QuickTaskPreset>("draft");
    QTest::newRow("opencode override trimmed")
        << Backend::OpenCode << QList<Model>{} << std::optional(QStringLiteral(" a/b\n")) << preset("a/b", "low");
    QTest::newRow("opencode without override")
        << Backend::OpenCode << QList<Model>{} << std::optional<QString>() << preset("", "low");
    // Without a Codex list, even a named model gives an empty preset.
    QTest::newRow("codex without a list")
        << Backend::Codex << QList<Model>{} << std::optional(QStringLiteral("gpt-big")) << preset("", "");
    // A listed Codex model gets its first listed effort: gpt-spark gets "minimal", not "low".
    QTest::newRow("codex chosen model, lowest effort")
        << Backend::Codex << codexModels() << std::optional(QStringLiteral("gpt-spark"))
        << preset("gpt-spark", "minimal");
    // An unlisted model falls back to the VoiceDraft default, gpt-big with "low".
    QTest::newRow("codex unknown model uses the default")
        << Backend::Codex << codexModels() << std::optional(QStringLiteral("gpt-x")) << preset("gpt-big", "low");
    QTest::newRow("claude opus") << Backend::Claude << claudeModels() << std::optional(QStringLiteral("opus"))
                                 << preset("opus", "low");
}

void QuickTaskPresetsTest::voiceDraft()
{
    QFETCH(Backend, backend);
    QFETCH(QList<Model>, models);
    QFETCH(std::optional<QString>, identifier);
    QTEST(QuickTaskPreset::voiceDraft(identifier, models, backend), "draft");
}

// Each row stores an optional QuickTaskPresetSettings, made of a preset list and a selected index,
// and gives the repaired settings. The Claude and OpenCode rows use the real catalog (see
// repairingAList).
void QuickTaskPresetsTest::repairingAList_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<std::optional<QuickTaskPresetSettings>>("stored");
    QTest::addColumn<QuickTaskPresetSettings>("repaired");
    const auto usable = preset("opus", "max");
    const auto broken = preset("haiku", "low");
    const auto empty = preset("", "");
    // Slot 8 differs from the others, so the row shows the cut keeps exactly the first nine
    // presets. The index clamp from 10 to 8 lands on that slot.
    QList<QuickTaskPreset> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(i == 8 ? preset("sonnet", "low") : usable);

    // No stored settings gives the two Claude defaults, Best then Fast, with index 0 selected.
    QTest::newRow("nothing stored: two defaults")
        << Backend::Claude << std::optional<QuickTaskPresetSettings>()
        << QuickTaskPresetSettings{{preset("sonnet", "high"), preset("sonnet", "low")}, 0};
    // An empty list is replaced by the OpenCode Best and Fast defaults. Index 5 is clamped to 1,
    // the last of the two.
    QTest::newRow("empty list: two defaults, index clamped")
        << Backend::OpenCode << std::optional(QuickTaskPresetSettings{{}, 5})
        << QuickTaskPresetSettings{{preset("", "max"), preset("", "low")}, 1};
    QTest::newRow("twelve keep nine") << Backend::Claude << std::optional(QuickTaskPresetSettings{twelve, 10})
                                      << QuickTaskPresetSettings{twelve.mid(0, 9), 8};
    // Index 7 is first clamped to 2, the last slot. That slot is usable, so it stays selected. A
    // broken preset is repaired to an empty one in place, not removed.
    QTest::newRow("index clamped before the usable search")
        << Backend::Claude << std::optional(QuickTaskPresetSettings{{usable, broken, usable}, 7})
        << QuickTaskPresetSettings{{usable, empty, usable}, 2};
    // The selected slot 0 is broken, so the selection moves forward to the first usable slot, 2.
    QTest::newRow("selection moves to the first usable")
        << Backend::Claude << std::optional(QuickTaskPresetSettings{{broken, broken, usable}, 0})
        << QuickTaskPresetSettings{{empty, empty, usable}, 2};
    QTest::newRow("negative index") << Backend::Claude << std::optional(QuickTaskPresetSettings{{usable, usable}, -3})
                                    << QuickTaskPresetSettings{{usable, usable}, 0};
    // When no slot is usable, the clamped index 1 is kept rather than reset.
    QTest::newRow("nothing usable keeps the clamped index")
        << Backend::Claude << std::optional(QuickTaskPresetSettings{{broken, broken, broken}, 1})
        << QuickTaskPresetSettings{{empty, empty, empty}, 1};
}

void QuickTaskPresetsTest::repairingAList()
{
    QFETCH(Backend, backend);
    QFETCH(std::optional<QuickTaskPresetSettings>, stored);
    // The list repair gets the real catalog for the backend, not the test's Codex list. This is
    // why only Claude and OpenCode rows appear.
    QTEST(QuickTaskPresetSettings::sanitized(stored, QuickTaskModelCatalog::availableModels(backend), backend),
          "repaired");
}

// A title is the shortcut text, three spaces, then the lower-cased model and effort. An empty
// model is shown as "default". A preset that cannot run shows "unavailable". Positions 0–8 take
// the stored default shortcuts Ctrl+1 to Ctrl+9. Position 9 and negative positions have no
// shortcut and show "none".
void QuickTaskPresetsTest::menuTitles_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QuickTaskPreset>("candidate");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("title");
    QTest::newRow("claude, lower-cased") << Backend::Claude << preset("Opus", "MAX") << 0
                                         << QStringLiteral("Ctrl+1   opus max");
    QTest::newRow("opencode default model")
        << Backend::OpenCode << preset("", "low") << 2 << QStringLiteral("Ctrl+3   default low");
    // menuTitle gets no model list, so this Codex preset is judged only by its empty effort, and
    // that makes it unavailable.
    QTest::newRow("not configured") << Backend::Codex << preset("gpt", "") << 8
                                    << QStringLiteral("Ctrl+9   unavailable");
    QTest::newRow("opencode unknown effort")
        << Backend::OpenCode << preset("a/b", "xhigh") << 1 << QStringLiteral("Ctrl+2   unavailable");
    QTest::newRow("tenth row") << Backend::Claude << preset("sonnet", "low") << 9
                               << QStringLiteral("none   sonnet low");
    QTest::newRow("negative row") << Backend::Claude << preset("sonnet", "low") << -1
                                  << QStringLiteral("none   sonnet low");
}

void QuickTaskPresetsTest::menuTitles()
{
    QFETCH(Backend, backend);
    QFETCH(QuickTaskPreset, candidate);
    QFETCH(int, position);
    QTEST(candidate.menuTitle(position, backend), "title");
}

// Titles follow the user's stored shortcuts, not a fixed Ctrl+digit. Rebinding slot 0 to Alt+F5
// shows "Alt+F5", and clearing slot 1 with std::nullopt shows "none", the same as an unbound
// position.
void QuickTaskPresetsTest::menuTitleFollowsTheUsersShortcut()
{
    const auto &names = ShortcutNames::quickTaskPresetSelectionNames();
    ShortcutStore::standard().setShortcut(names.at(0), QKeyCombination(Qt::AltModifier, Qt::Key_F5));
    ShortcutStore::standard().setShortcut(names.at(1), std::nullopt);
    QCOMPARE(preset("sonnet", "low").menuTitle(0, Backend::Claude), QStringLiteral("Alt+F5   sonnet low"));
    QCOMPARE(preset("sonnet", "low").menuTitle(1, Backend::Claude), QStringLiteral("none   sonnet low"));
}

// Decoding is strict. A round trip must equal the original, but a preset without its "effort" key,
// or settings without "selectedPresetIndex", throws DecodingError instead of taking a default.
void QuickTaskPresetsTest::jsonNeedsEveryKey()
{
    const QuickTaskPresetSettings settings{{preset("opus", "max"), preset("", "")}, 1};
    QCOMPARE(QuickTaskPresetSettings::fromJson(settings.toJson()), settings);
    QJsonObject missingEffort = settings.toJson();
    missingEffort.insert(QStringLiteral("presets"),
                         QJsonArray{QJsonObject{{QStringLiteral("model"), QStringLiteral("a")}}});
    QVERIFY_THROWS_EXCEPTION(DecodingError, QuickTaskPresetSettings::fromJson(missingEffort));
    QJsonObject missingIndex = settings.toJson();
    missingIndex.remove(QStringLiteral("selectedPresetIndex"));
    QVERIFY_THROWS_EXCEPTION(DecodingError, QuickTaskPresetSettings::fromJson(missingIndex));
}

QTEST_MAIN(QuickTaskPresetsTest)
#include "tst_quicktaskpresets.moc"
