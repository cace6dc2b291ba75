// SPDX-License-Identifier: MIT
#include "agents/QuickTaskModelCatalog.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace lumora;
using QuickTaskModelCatalog::Model;

// Registers the backend enum so fileThatIsNoRegularFileIsUnusable_data can use it as a data
// column.
Q_DECLARE_METATYPE(QuickTaskCLIBackend)

namespace {

// Same scheme as the locator test, but for the catalogue fixtures folder.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/catalogue/") + name;
}

QStringList identifiers(const QList<Model> &models)
{
    QStringList result;
    for (const Model &model : models)
        result.append(model.identifier);
    return result;
}

// The identifier doubles as the display name and the default effort is "medium". The field order
// matches Model's aggregate order: identifier, display name, description, default level, supported
// levels.
Model codexModel(const QString &identifier, const QString &description = QStringLiteral("A model."),
                 const QStringList &efforts = {QStringLiteral("low"), QStringLiteral("medium")})
{
    return {identifier, identifier, description, QStringLiteral("medium"), efforts};
}

} // namespace

class ModelCatalogTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void codexCacheKeepsListedModelsAndKnownEfforts();
    void unusableCodexCacheGivesNoModels_data();
    void unusableCodexCacheGivesNoModels();
    void openCodeConfigurationIsSortedDefaultFirst();
    void unusableOpenCodeConfigurationGivesDefaultOnly_data();
    void unusableOpenCodeConfigurationGivesDefaultOnly();
    void fileThatIsNoRegularFileIsUnusable_data();
    void fileThatIsNoRegularFileIsUnusable();
    void claudeListIsFixed();
    void effortsOfAModel_data();
    void effortsOfAModel();
    void codexDefaultModels_data();
    void codexDefaultModels();
    void claudeDefaultsPreferSonnet();
    void normalizedOpenCodeIdentifier_data();
    void normalizedOpenCodeIdentifier();
    void popUpEntries();

private:
    void writeHomeFile(const QString &relativePath, const QByteArray &bytes);
    void copyFixture(const QString &name, const QString &relativePath);

    // Replaced in every init, so each test function starts with an empty home and sees only the
    // files it writes under home().
    std::unique_ptr<lumora::test::TestHome> m_home;
};

void ModelCatalogTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>();
    QVERIFY(m_home->isValid());
    m_home->enter();
}

// Creates the parent folders first. Any existing file is overwritten, since it is opened
// write-only.
void ModelCatalogTest::writeHomeFile(const QString &relativePath, const QByteArray &bytes)
{
    const QString path = QDir(m_home->home()).filePath(relativePath);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void ModelCatalogTest::copyFixture(const QString &name, const QString &relativePath)
{
    QFile source(fixture(name));
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
    writeHomeFile(relativePath, source.readAll());
}

void ModelCatalogTest::codexCacheKeepsListedModelsAndKnownEfforts()
{
    copyFixture(QStringLiteral("codex-models-cache.json"), QStringLiteral(".codex/models_cache.json"));
    const QList<Model> models = QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::Codex);
    // The hidden model is dropped; the others keep the file's order.
    QCOMPARE(identifiers(models),
             (QStringList{QStringLiteral("gpt-5.5-codex"), QStringLiteral("gpt-5.5-codex-mini"),
                          QStringLiteral("gpt-5.5-codex-spark")}));
    // The first model keeps every field from the file, including all four known efforts.
    QCOMPARE(
        models.first(),
        (Model{QStringLiteral("gpt-5.5-codex"),
               QStringLiteral("GPT-5.5 Codex"),
               QStringLiteral("Strongest coding model."),
               QStringLiteral("medium"),
               {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh")}}));
    // An effort outside the known ladder never reaches a command line.
    QCOMPARE(models.at(2).supportedReasoningLevels, (QStringList{QStringLiteral("low"), QStringLiteral("medium")}));
}

void ModelCatalogTest::unusableCodexCacheGivesNoModels_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not JSON") << QByteArray("models: none");
    QTest::newRow("no models key") << QByteArray(R"({"data": []})");
    // The first model is valid, yet the second lacking its efforts leaves the whole cache
    // unusable, with no partial list.
    QTest::newRow("one model without efforts") << QByteArray(
        R"({"models": [{"slug": "a", "display_name": "A", "description": "", "default_reasoning_level": "low",
                          "supported_reasoning_levels": [{"effort": "low"}]},
                         {"slug": "b", "display_name": "B", "description": "", "default_reasoning_level": "low"}]})");
    QTest::newRow("effort without its key") << QByteArray(
        R"({"models": [{"slug": "a", "display_name": "A", "description": "", "default_reasoning_level": "low",
                          "supported_reasoning_levels": [{"level": "low"}]}]})");
}

void ModelCatalogTest::unusableCodexCacheGivesNoModels()
{
    QFETCH(QByteArray, contents);
    // Checked for every row: with no cache file at all, the list is also empty.
    QVERIFY(QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::Codex).isEmpty()); // no file at all
    writeHomeFile(QStringLiteral(".codex/models_cache.json"), contents);
    QVERIFY(QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::Codex).isEmpty());
}

void ModelCatalogTest::openCodeConfigurationIsSortedDefaultFirst()
{
    // The models come from HOME's configuration file, and a Default entry with an empty identifier
    // is always first.
    copyFixture(QStringLiteral("opencode.json"), QStringLiteral(".config/opencode/opencode.json"));
    const QList<Model> models = QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::OpenCode);
    // " zen " sorts before "zen" and both give "zen/alpha": the first one wins. The
    // configured model (other case, spaces) comes right after "Default".
    QCOMPARE(identifiers(models),
             (QStringList{QString(), QStringLiteral("zen/big-model"), QStringLiteral("local/qwen/coder"),
                          QStringLiteral("zen/alpha"), QStringLiteral("zen/Beta")}));
    QCOMPARE(models.at(0).displayName, QStringLiteral("Default"));
    QCOMPARE(models.at(0).description, QStringLiteral("Use the default OpenCode model from config."));
    QCOMPARE(models.at(1).displayName, QStringLiteral("Big Model"));
    QCOMPARE(models.at(1).description, QStringLiteral("Zen Gateway Big Model"));
    QCOMPARE(models.at(3).displayName, QStringLiteral("Shadowed"));
    QCOMPARE(models.at(3).description, QStringLiteral("Shadowed"));
    // Without a name the identifier is shown and only the provider describes it.
    QCOMPARE(models.at(4).displayName, QStringLiteral("zen/Beta"));
    QCOMPARE(models.at(4).description, QStringLiteral("Zen Gateway"));
    // No reasoning data is read from the configuration. Every entry gets "medium" and the fixed
    // OpenCode effort list.
    for (const Model &model : models) {
        QCOMPARE(model.defaultReasoningLevel, QStringLiteral("medium"));
        QCOMPARE(model.supportedReasoningLevels, openCodeReasoningEfforts());
    }
}

void ModelCatalogTest::unusableOpenCodeConfigurationGivesDefaultOnly_data()
{
    QTest::addColumn<QByteArray>("contents");
    // Broken JSON, no provider table, an empty one, and the last row's providers all give only the
    // Default entry.
    QTest::newRow("not JSON") << QByteArray("{");
    QTest::newRow("no provider") << QByteArray(R"({"model": "a/b"})");
    QTest::newRow("empty provider") << QByteArray(R"({"provider": {}})");
    QTest::newRow("provider without models")
        << QByteArray(R"({"provider": {"a": {"models": {"m": {}}}, "b": {"name": "B"}}})");
}

void ModelCatalogTest::unusableOpenCodeConfigurationGivesDefaultOnly()
{
    QFETCH(QByteArray, contents);
    writeHomeFile(QStringLiteral(".config/opencode/opencode.json"), contents);
    QCOMPARE(identifiers(QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::OpenCode)),
             QStringList{QString()});
}

// The programs' files are the user's: a FIFO nobody writes to would never open, a link to
// /dev/zero would never end. Either is unusable, at once.
void ModelCatalogTest::fileThatIsNoRegularFileIsUnusable_data()
{
    // expected is the identifier list: empty for Codex, only the Default entry for OpenCode, the
    // same as an unusable file's contents.
    QTest::addColumn<QuickTaskCLIBackend>("backend");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QStringList>("expected");
    const QString codex = QStringLiteral(".codex/models_cache.json");
    const QString openCode = QStringLiteral(".config/opencode/opencode.json");
    QTest::newRow("Codex cache, a FIFO") << QuickTaskCLIBackend::Codex << codex << true << QStringList();
    QTest::newRow("Codex cache, a link to /dev/zero") << QuickTaskCLIBackend::Codex << codex << false << QStringList();
    QTest::newRow("OpenCode configuration, a FIFO")
        << QuickTaskCLIBackend::OpenCode << openCode << true << QStringList{QString()};
    QTest::newRow("OpenCode configuration, a link to /dev/zero")
        << QuickTaskCLIBackend::OpenCode << openCode << false << QStringList{QString()};
}

void ModelCatalogTest::fileThatIsNoRegularFileIsUnusable()
{
    QFETCH(QuickTaskCLIBackend, backend);
    QFETCH(QString, file);
    QFETCH(bool, fifo);
    QFETCH(QStringList, expected);
    const QString path = QDir(m_home->home()).filePath(file);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // A FIFO with no writer would block an ordinary open, so reaching the comparison at all shows
    // the catalogue did not wait on it.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    QCOMPARE(identifiers(QuickTaskModelCatalog::availableModels(backend)), expected);
}

// The Claude list is built in, since no file is written. The second model has one more effort than
// the first.
void ModelCatalogTest::claudeListIsFixed()
{
    const QList<Model> models = QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::Claude);
    QCOMPARE(identifiers(models), (QStringList{QStringLiteral("sonnet"), QStringLiteral("opus")}));
    QCOMPARE(models.at(0).supportedReasoningLevels,
             (QStringList{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}));
    QCOMPARE(
        models.at(1).supportedReasoningLevels,
        (QStringList{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("max")}));
}

void ModelCatalogTest::effortsOfAModel_data()
{
    QTest::addColumn<QStringList>("supported");
    QTest::addColumn<QString>("defaultLevel");
    QTest::addColumn<QString>("lowest");
    QTest::addColumn<QString>("highest");
    QTest::newRow("ladder") << QStringList{QStringLiteral("low"), QStringLiteral("high")} << QStringLiteral("medium")
                            << QStringLiteral("low") << QStringLiteral("high");
    // With no supported efforts, both ends fall back to "medium", whatever the default says.
    QTest::newRow("none") << QStringList{} << QStringLiteral("low") << QStringLiteral("medium")
                          << QStringLiteral("medium");
    // The ends follow the effort ladder, not the list order: here "minimal" is lowest and "max"
    // highest.
    QTest::newRow("full") << QStringList{QStringLiteral("max"), QStringLiteral("minimal"), QStringLiteral("xhigh")}
                          << QStringLiteral("max") << QStringLiteral("minimal") << QStringLiteral("max");
}

void ModelCatalogTest::effortsOfAModel()
{
    QFETCH(QStringList, supported);
    QFETCH(QString, defaultLevel);
    const Model model{QStringLiteral("m"), QStringLiteral("M"), QString(), defaultLevel, supported};
    QTEST(model.lowestSupportedReasoningEffort(), "lowest");
    QTEST(model.highestSupportedReasoningEffort(), "highest");
}

// The best pick prefers a name without "mini" or "spark". The fast pick prefers "spark" over
// "mini", and "gpt-Mini" shows that the name match ignores case.
void ModelCatalogTest::codexDefaultModels_data()
{
    QTest::addColumn<QList<Model>>("models");
    QTest::addColumn<QString>("best");
    QTest::addColumn<QString>("fast");
    QTest::newRow("mini, spark, plain") << QList<Model>{codexModel(QStringLiteral("gpt-Mini")),
                                                        codexModel(QStringLiteral("gpt-spark")),
                                                        codexModel(QStringLiteral("gpt"))}
                                        << QStringLiteral("gpt") << QStringLiteral("gpt-spark");
    QTest::newRow("mini, plain") << QList<Model>{codexModel(QStringLiteral("gpt-mini")),
                                                 codexModel(QStringLiteral("gpt"))}
                                 << QStringLiteral("gpt") << QStringLiteral("gpt-mini");
    // A description containing "fast", in any case, makes the plain model the fast pick as well.
    QTest::newRow("mini, plain described as fast")
        << QList<Model>{codexModel(QStringLiteral("gpt-mini")),
                        codexModel(QStringLiteral("gpt"), QStringLiteral("Very FAST."))}
        << QStringLiteral("gpt") << QStringLiteral("gpt");
    // With only small models, the best pick falls back to the first in the list.
    QTest::newRow("only small ones") << QList<Model>{codexModel(QStringLiteral("a-mini")),
                                                     codexModel(QStringLiteral("b-spark"))}
                                     << QStringLiteral("a-mini") << QStringLiteral("b-spark");
}

void ModelCatalogTest::codexDefaultModels()
{
    QFETCH(QList<Model>, models);
    QTEST(QuickTaskModelCatalog::defaultBestModel(models, QuickTaskCLIBackend::Codex)->identifier, "best");
    QTEST(QuickTaskModelCatalog::defaultFastModel(models, QuickTaskCLIBackend::Codex)->identifier, "fast");
    // For Codex the voice-draft pick matches the best pick in every row.
    QTEST(QuickTaskModelCatalog::defaultVoiceDraftModel(models, QuickTaskCLIBackend::Codex)->identifier, "best");
    // An empty list gives no model at all.
    QVERIFY(!QuickTaskModelCatalog::defaultBestModel({}, QuickTaskCLIBackend::Codex));
}

void ModelCatalogTest::claudeDefaultsPreferSonnet()
{
    const QList<Model> claude = QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::Claude);
    const QList<Model> reversed{claude.at(1), claude.at(0)};
    const QList<Model> opusOnly{claude.at(1)};
    // All three pickers share one signature, so the same checks run on each through a function
    // pointer.
    for (const auto &pick : {&QuickTaskModelCatalog::defaultBestModel, &QuickTaskModelCatalog::defaultFastModel,
                             &QuickTaskModelCatalog::defaultVoiceDraftModel}) {
        // Sonnet is picked whatever its position, and Opus only when it is alone. The same list
        // under the OpenCode backend gives nothing.
        QCOMPARE(pick(reversed, QuickTaskCLIBackend::Claude)->identifier, QStringLiteral("sonnet"));
        QCOMPARE(pick(opusOnly, QuickTaskCLIBackend::Claude)->identifier, QStringLiteral("opus"));
        QVERIFY(!pick(claude, QuickTaskCLIBackend::OpenCode));
    }
}

void ModelCatalogTest::normalizedOpenCodeIdentifier_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces") << QStringLiteral("  a/b \n") << QStringLiteral("a/b");
    // Runs of slashes collapse, slashes at either end are dropped, and spaces around parts are
    // trimmed. Deeper paths keep all their parts.
    QTest::newRow("two slashes") << QStringLiteral("a//b") << QStringLiteral("a/b");
    QTest::newRow("nested model key") << QStringLiteral("a/b/c") << QStringLiteral("a/b/c");
    QTest::newRow("no slash") << QStringLiteral(" model ") << QStringLiteral("model");
    QTest::newRow("trailing slash") << QStringLiteral("provider/") << QStringLiteral("provider");
    QTest::newRow("leading slash") << QStringLiteral("/model") << QStringLiteral("model");
    QTest::newRow("spaces around the slash") << QStringLiteral("a / b") << QStringLiteral("a/b");
    QTest::newRow("empty") << QStringLiteral("   ") << QString();
}

void ModelCatalogTest::normalizedOpenCodeIdentifier()
{
    QFETCH(QString, input);
    QTEST(QuickTaskModelCatalog::normalizedOpenCodeModelIdentifier(input), "expected");
}

void ModelCatalogTest::popUpEntries()
{
    // No configuration is written in this test, so the OpenCode list holds only the Default entry,
    // shown as the pair of an empty string and "default".
    const QList<Model> openCode = QuickTaskModelCatalog::availableModels(QuickTaskCLIBackend::OpenCode);
    QCOMPARE(QuickTaskModelCatalog::presetModelOptions(QuickTaskCLIBackend::OpenCode, openCode),
             (QList<QuickTaskPresetModelOption>{{QString(), QStringLiteral("default")}}));
    const QList<Model> codex{codexModel(QStringLiteral("GPT-Big"))};
    // A Codex entry pairs the identifier as written with its lower-case form.
    QCOMPARE(QuickTaskModelCatalog::presetModelOptions(QuickTaskCLIBackend::Codex, codex),
             (QList<QuickTaskPresetModelOption>{{QStringLiteral("GPT-Big"), QStringLiteral("gpt-big")}}));
}

QTEST_GUILESS_MAIN(ModelCatalogTest)
#include "tst_modelcatalog.moc"
