// SPDX-License-Identifier: MIT
#include "agents/BoundedCommand.h"
#include "agents/QuickTaskCommandLine.h"
#include "agents/QuickTaskError.h"

#include "lumora/PromptRewriteInstructions.h"
#include "lumora/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumora;
using namespace std::chrono_literals;
using Backend = QuickTaskCLIBackend;

Q_DECLARE_METATYPE(QuickTaskCLIBackend)
Q_DECLARE_METATYPE(QuickTaskPreset)

namespace {

// Builds the path of a helper program under the source tree named by LUMORA_TEST_SOURCE_DIR, so
// the test can start a real executable instead of an installed assistant.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/assistants/") + name;
}

// Each preset pairs a model with a reasoning effort; the rows below expect these exact strings to
// show up in the built arguments.
const QuickTaskPreset codexPreset{QStringLiteral("gpt-5.5-codex"), QStringLiteral("high")};
const QuickTaskPreset claudePreset{QStringLiteral("opus"), QStringLiteral("max")};
const QuickTaskPreset openCodePreset{QStringLiteral("zen/big-model"), QStringLiteral("minimal")};
// An empty model means the program keeps its own model: the OpenCode rows built from this preset
// expect no "--model" option at all.
const QuickTaskPreset openCodeDefaultPreset{QString(), QStringLiteral("low")};

// How each program is started with the presets above, before the rows' own arguments.
const QStringList codexStart{"exec",          "--json", "--skip-git-repo-check",          "--model",
                             "gpt-5.5-codex", "-c",     "model_reasoning_effort=\"high\""};
// Every Claude command line begins with these output options; the permission option for the row's
// mode goes between them and claudeModel.
const QStringList claudeOutput{"-p", "--output-format", "text", "--no-session-persistence"};
const QStringList claudeModel{"--model", "opus", "--effort", "max"};

} // namespace

// Checks the QuickTaskCommandLine builders against whole expected argument vectors, then starts
// one built command through BoundedCommand to see the arguments arrive unchanged.
class CommandLinesTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void quickTaskVectors_data();
    void quickTaskVectors();
    void rewriteVectors_data();
    void rewriteVectors();
    void preambleText();
    void extraFolders_data();
    void extraFolders();
    void refusedPresets_data();
    void refusedPresets();
    void argumentsArriveVerbatim();
    void workingDirectory();

private:
    // Gives an attachment with a fresh id and an absolute path under the scratch root; the path
    // need not exist on disk.
    ScratchAttachment attachment(const QString &relativePath) const;
    QString path(const QString &relativePath) const { return m_root->filePath(relativePath); }

    // The root lives for the whole run so the data tables and the tests see the same paths;
    // m_config is replaced before each test.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QTemporaryDir> m_config;
};

void CommandLinesTest::initTestCase()
{
    // The data tables name paths under this folder, so it exists before any of them runs.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // resolveWorkingDirectory falls back to HOME, so pointing it at a known folder lets
    // workingDirectory compare against path("home").
    qputenv("HOME", path(QStringLiteral("home")).toUtf8());
    // Folders must exist to count as folders; files may be missing (they count as files).
    for (const char *folder : {"home", "w", "x", "y"})
        QVERIFY(QDir().mkpath(path(QString::fromLatin1(folder))));
}

// Each test gets a fresh configuration folder, so nothing stored under the config home by one test
// is seen by the next; workingDirectory's first check expects no remembered folder.
void CommandLinesTest::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
}

ScratchAttachment CommandLinesTest::attachment(const QString &relativePath) const
{
    return {QUuid::createUuid(), path(relativePath), false};
}

// Rows cover each backend with no attachments, files in the working directory, and files plus a
// folder elsewhere, so the options that attachments add can be compared across the three programs.
void CommandLinesTest::quickTaskVectors_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QuickTaskPreset>("preset");
    QTest::addColumn<QList<ScratchAttachment>>("attachments");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QStringList>("expected"); // "%P" stands for the augmented prompt, "%R/" for the root

    // Only a.png gets "--image" in the Codex rows, so images are picked out among the files; b.txt
    // is reachable already because it sits in the working directory.
    const QList<ScratchAttachment> imageAndText{attachment(QStringLiteral("w/a.png")),
                                                attachment(QStringLiteral("w/b.txt"))};
    // Two files share folder x and y is a folder, so the expected "--add-dir" list has x once and
    // y once, in first-seen order; shot.JPG shows the image test ignores letter case.
    const QList<ScratchAttachment> filesAndFolder{
        attachment(QStringLiteral("x/a.txt")), attachment(QStringLiteral("x/b.txt")), attachment(QStringLiteral("y")),
        attachment(QStringLiteral("x/shot.JPG"))};
    const QString prompt = QStringLiteral("Fix the build");
    // A quick task may act: Codex in the working directory, Claude without asking first.
    const QStringList codex = codexStart + QStringList{"-C", "%R/w"};
    const QStringList claude = claudeOutput + QStringList{"--dangerously-skip-permissions"} + claudeModel;

    // With nothing attached the prompt is passed as typed, with no preamble.
    QTest::newRow("codex, nothing attached") << Backend::Codex << codexPreset << QList<ScratchAttachment>{} << prompt
                                             << codex + QStringList{"--", "Fix the build"};
    QTest::newRow("codex, files in the working directory") << Backend::Codex << codexPreset << imageAndText << prompt
                                                           << codex + QStringList{"--image", "%R/w/a.png", "--", "%P"};
    QTest::newRow("codex, files and a folder elsewhere")
        << Backend::Codex << codexPreset << filesAndFolder << prompt
        << codex + QStringList{"--add-dir", "%R/x", "--add-dir", "%R/y", "--image", "%R/x/shot.JPG", "--", "%P"};
    QTest::newRow("claude, nothing attached") << Backend::Claude << claudePreset << QList<ScratchAttachment>{} << prompt
                                              << claude + QStringList{"--", "Fix the build"};
    // Claude gets no image option; the attached files are named only in the preamble of the
    // augmented prompt.
    QTest::newRow("claude, files in the working directory")
        << Backend::Claude << claudePreset << imageAndText << prompt << claude + QStringList{"--", "%P"};
    QTest::newRow("claude, files and a folder elsewhere")
        << Backend::Claude << claudePreset << filesAndFolder << prompt
        << claude + QStringList{"--add-dir", "%R/x", "--add-dir", "%R/y", "--", "%P"};
    QTest::newRow("opencode, nothing attached")
        << Backend::OpenCode << openCodePreset << QList<ScratchAttachment>{} << prompt
        << QStringList{"run",   "--variant", "minimal", "--model",      "zen/big-model",
                       "--dir", "%R/w",      "--",      "Fix the build"};
    // OpenCode names every attached file with "--file", images and text alike, and omits "--model"
    // because this preset's model is empty.
    QTest::newRow("opencode, files, its own model")
        << Backend::OpenCode << openCodeDefaultPreset << imageAndText << prompt
        << QStringList{"run",        "--variant", "low",  "--file", "%R/w/a.png", "--file",
                       "%R/w/b.txt", "--dir",     "%R/w", "--",     "%P"};
    // The prompt sits after "--", so even text starting with "--help" reaches the program as the
    // prompt rather than as an option.
    QTest::newRow("prompt that looks like an option")
        << Backend::Claude << claudePreset << QList<ScratchAttachment>{} << QStringLiteral("--help me\n-v")
        << claude + QStringList{"--", "--help me\n-v"};
}

// The expected augmented prompt comes from augmentedPrompt itself, so these rows check where the
// prompt goes, while preambleText checks its wording.
void CommandLinesTest::quickTaskVectors()
{
    QFETCH(Backend, backend);
    QFETCH(QuickTaskPreset, preset);
    QFETCH(QList<ScratchAttachment>, attachments);
    QFETCH(QString, prompt);
    QFETCH(QStringList, expected);
    for (QString &argument : expected) {
        if (argument == QStringLiteral("%P"))
            argument = QuickTaskCommandLine::augmentedPrompt(prompt, attachments);
        // Runs on every argument, so "%R/w/a.png" becomes an absolute path under the root.
        argument.replace(QStringLiteral("%R"), m_root->path());
    }
    QCOMPARE(
        QuickTaskCommandLine::buildProcessArguments(prompt, path(QStringLiteral("w")), attachments, preset, backend),
        expected);
}

// Rewrite rows use the literal folder "/w", which need not exist, since no attachments are
// resolved against it.
void CommandLinesTest::rewriteVectors_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QuickTaskPreset>("preset");
    QTest::addColumn<QStringList>("expected"); // the rewrite prompt follows
    // A rewrite only reads: Codex in a read-only sandbox, Claude and OpenCode planning.
    const QStringList claudeRead = claudeOutput + QStringList{"--permission-mode", "plan"} + claudeModel;
    // Codex adds a read-only sandbox after "-C", while the Claude and OpenCode rows select a
    // planning mode instead.
    QTest::newRow("codex") << Backend::Codex << codexPreset
                           << codexStart + QStringList{"-C", "/w", "--sandbox", "read-only", "--"};
    QTest::newRow("claude") << Backend::Claude << claudePreset << claudeRead + QStringList{"--"};
    QTest::newRow("opencode") << Backend::OpenCode << openCodePreset
                              << QStringList{"run",   "--agent", "plan",    "--variant",     "minimal",
                                             "--dir", "/w",      "--model", "zen/big-model", "--"};
    QTest::newRow("opencode, its own model")
        << Backend::OpenCode << openCodeDefaultPreset
        << QStringList{"run", "--agent", "plan", "--variant", "low", "--dir", "/w", "--"};
}

void CommandLinesTest::rewriteVectors()
{
    QFETCH(Backend, backend);
    QFETCH(QuickTaskPreset, preset);
    QFETCH(QStringList, expected);
    // The transcript begins with "--" to show it still lands after the separator as part of the
    // rewrite prompt.
    const QString transcript = QStringLiteral("-- um fix the tests");
    // The last argument is the full rewrite prompt built by PromptRewriteInstructions around the
    // transcript, not the bare transcript.
    expected.append(PromptRewriteInstructions::prompt(transcript));
    QCOMPARE(QuickTaskCommandLine::buildRewriteArguments(transcript, QStringLiteral("/w"), preset, backend), expected);
}

// The second attachment's third field is true, yet both paths are listed the same way, spaces
// kept, each on a "- " line before the user's text.
void CommandLinesTest::preambleText()
{
    const QList<ScratchAttachment> attachments{{QUuid::createUuid(), QStringLiteral("/x/a b.txt"), false},
                                               {QUuid::createUuid(), QStringLiteral("/y"), true}};
    QCOMPARE(QuickTaskCommandLine::augmentedPrompt(QStringLiteral("Line one\nLine two"), attachments),
             QStringLiteral("Attached Paths\n"
                            "--------------\n"
                            "The following files and folders were attached from Lumora and are available on disk:\n"
                            "- /x/a b.txt\n"
                            "- /y\n"
                            "\n"
                            "Use these exact paths when reading, editing, or referencing the attached items.\n"
                            "\n"
                            "Line one\nLine two"));
    // Without attachments the prompt comes back exactly as given, surrounding spaces included.
    QCOMPARE(QuickTaskCommandLine::augmentedPrompt(QStringLiteral(" as typed "), {}), QStringLiteral(" as typed "));
}

// Each row lists attachments relative to the root, a working directory, and the folders expected
// to be added beyond it: a file gives its parent folder, a folder gives itself.
void CommandLinesTest::extraFolders_data()
{
    QTest::addColumn<QStringList>("attachments");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("files in the working directory") << QStringList{"w/a.png", "w/b.txt"} << "w" << QStringList{};
    // x and y each appear twice but are returned once, in the order first met.
    QTest::newRow("first appearance, once each")
        << QStringList{"x/a.txt", "y", "x/b.txt", "y"} << "w" << QStringList{"x", "y"};
    // The working directory is normalised before comparing, so "w/./sub/.." still matches w and
    // w/c.txt adds nothing.
    QTest::newRow("working directory given with dots")
        << QStringList{"x/a.txt", "w/c.txt"} << "w/./sub/.." << QStringList{"x"};
    QTest::newRow("the working directory itself attached") << QStringList{"w"} << "w" << QStringList{};
    // "gone" was never created, so the missing path counts as a file and its parent folder is
    // still returned.
    QTest::newRow("a missing file still gives its folder")
        << QStringList{"gone/file.txt"} << "w" << QStringList{"gone"};
}

void CommandLinesTest::extraFolders()
{
    QFETCH(QStringList, attachments);
    QFETCH(QString, workingDirectory);
    QFETCH(QStringList, folders);
    QList<ScratchAttachment> list;
    for (const QString &relative : attachments)
        list.append(attachment(relative));
    // Expected folders become absolute paths under the root to match what the function returns.
    for (QString &folder : folders)
        folder = path(folder);
    QCOMPARE(QuickTaskCommandLine::attachmentDirectoryPaths(list, m_root->path() + QLatin1Char('/') + workingDirectory),
             folders);
}

// A model is refused when it starts with "-" or holds a control character; the message shows each
// control character as "?". An effort must be one of the listed words, matched case-sensitively,
// so an empty or upper-case value fails.
void CommandLinesTest::refusedPresets_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QuickTaskPreset>("preset");
    QTest::addColumn<QString>("message");
    QTest::newRow("model read as an option")
        << Backend::Codex
        << QuickTaskPreset{QStringLiteral("--dangerously-bypass-approvals-and-sandbox"), QStringLiteral("low")}
        << QStringLiteral(
               "The model name “--dangerously-bypass-approvals-and-sandbox” cannot be passed to Codex CLI: a model "
               "name must not begin with “-” or contain control characters. Choose another model in the preset.");
    QTest::newRow("model with a line break")
        << Backend::Claude << QuickTaskPreset{QStringLiteral("opus\n--help"), QStringLiteral("low")}
        << QStringLiteral(
               "The model name “opus?--help” cannot be passed to Claude CLI: a model name must not begin with "
               "“-” or contain control characters. Choose another model in the preset.");
    QTest::newRow("model with an escape")
        << Backend::OpenCode << QuickTaskPreset{QStringLiteral("zen/m\x1b[2J"), QStringLiteral("low")}
        << QStringLiteral("The model name “zen/m?[2J” cannot be passed to OpenCode: a model name must not begin with "
                          "“-” or contain control characters. Choose another model in the preset.");
    QTest::newRow("effort that would extend the configuration")
        << Backend::Codex
        << QuickTaskPreset{QStringLiteral("gpt"), QStringLiteral("high\"\nsandbox_mode=\"danger-full-access")}
        << QStringLiteral(
               "The reasoning effort “high\"?sandbox_mode=\"danger-full-access” cannot be passed to Codex CLI: it "
               "must be one of minimal, low, medium, high, xhigh, max.");
    QTest::newRow("empty effort") << Backend::Claude << QuickTaskPreset{QStringLiteral("opus"), QString()}
                                  << QStringLiteral(
                                         "The reasoning effort “” cannot be passed to Claude CLI: it must be one "
                                         "of minimal, low, medium, high, xhigh, max.");
    // The empty model is accepted for OpenCode, so only the effort can cause this error.
    QTest::newRow("effort in capitals") << Backend::OpenCode << QuickTaskPreset{QString(), QStringLiteral("HIGH")}
                                        << QStringLiteral(
                                               "The reasoning effort “HIGH” cannot be passed to OpenCode: it must "
                                               "be one of minimal, low, medium, high, xhigh, max.");
}

void CommandLinesTest::refusedPresets()
{
    QFETCH(Backend, backend);
    QFETCH(QuickTaskPreset, preset);
    QFETCH(QString, message);
    // Both builders must refuse the same preset with the same message and report the backend it
    // was meant for.
    for (const bool rewrite : {false, true}) {
        try {
            if (rewrite)
                QuickTaskCommandLine::buildRewriteArguments(QStringLiteral("t"), QStringLiteral("/w"), preset, backend);
            else
                QuickTaskCommandLine::buildProcessArguments(QStringLiteral("p"), QStringLiteral("/w"), {}, preset,
                                                            backend);
            // Reached only when the builder returned normally, which fails the row.
            QFAIL("the preset was accepted");
        } catch (const QuickTaskError &error) {
            QCOMPARE(error.message(), message);
            QCOMPARE(error.backend(), backend);
        }
    }
}

// Runs the built Codex arguments through BoundedCommand against a fixture that writes the argument
// vector it received to the file named by FAKE_ARGV, separated by NUL bytes.
void CommandLinesTest::argumentsArriveVerbatim()
{
    // No shell anywhere: quotes, variables, globs and line breaks reach the program as typed.
    const QString record = path(QStringLiteral("argv"));
    // The apostrophe, space and star in the file name would change meaning under a shell; the file
    // does not exist, so it counts as a file.
    const QList<ScratchAttachment> attachments{attachment(QStringLiteral("x/it's *.png"))};
    const QStringList arguments = QuickTaskCommandLine::buildProcessArguments(
        QStringLiteral("-- say \"$HOME\" `id`; rm *\nnext line"), path(QStringLiteral("w")), attachments, codexPreset,
        Backend::Codex);
    BoundedCommand command(fixture(QStringLiteral("fake-version")), arguments);
    // FAKE_ARGV tells the fixture where to write; PATH is set to the system folders alone.
    QMap<QString, QString> environment{{QStringLiteral("FAKE_ARGV"), record},
                                       {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    command.setEnvironment(environment);
    QCOMPARE(command.run(10s, 200ms).exitStatus, 0);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting on NUL leaves an empty last piece because the recorded vector ends with a NUL.
    QList<QByteArray> received = file.readAll().split('\0');
    QCOMPARE(received.takeLast(), QByteArray()); // the vector ends in a NUL
    QStringList receivedArguments;
    for (const QByteArray &argument : received.mid(2)) // the interpreter and the script come first
        receivedArguments.append(QString::fromUtf8(argument));
    QCOMPARE(receivedArguments, arguments);
}

// Steps through the remembered working directory: none stored or an empty string falls back to
// HOME, a noted folder is returned, and noting an empty string or nullopt leaves the stored folder
// as it was.
void CommandLinesTest::workingDirectory()
{
    UserDefaults &defaults = UserDefaults::standard();
    QCOMPARE(QuickTaskCommandLine::resolveWorkingDirectory(), path(QStringLiteral("home")));
    // Storing an empty string directly still resolves to HOME, so an empty value counts as no
    // value.
    defaults.setValue(QuickTaskCommandLine::lastWorkingDirectoryKey, QString());
    QCOMPARE(QuickTaskCommandLine::resolveWorkingDirectory(), path(QStringLiteral("home")));
    QuickTaskCommandLine::noteWorkingDirectory(QStringLiteral("/srv/project"));
    QCOMPARE(QuickTaskCommandLine::resolveWorkingDirectory(), QStringLiteral("/srv/project"));
    QuickTaskCommandLine::noteWorkingDirectory(QString());
    QuickTaskCommandLine::noteWorkingDirectory(std::nullopt);
    // Reads the stored value itself, not the resolved one, to show that neither empty note
    // overwrote "/srv/project".
    QCOMPARE(defaults.string(QuickTaskCommandLine::lastWorkingDirectoryKey), QStringLiteral("/srv/project"));
}

QTEST_GUILESS_MAIN(CommandLinesTest)
#include "tst_commandlines.moc"
