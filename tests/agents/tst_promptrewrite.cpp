// SPDX-License-Identifier: MIT
#include "agents/QuickTaskCommandLine.h"
#include "agents/QuickTaskError.h"
#include "agents/voice/PromptRewriteService.h"
#include "agents/voice/VoicePromptDraftError.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace lumora;
using Backend = QuickTaskCLIBackend;

// Registers the backend enum so it can be used as a column in the data tables.
Q_DECLARE_METATYPE(QuickTaskCLIBackend)

namespace {

const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");
// Has extra spaces and a newline; where the transcript itself is the result it must come back as
// "add a retry to the upload", with runs of whitespace made single and the ends trimmed.
const QString transcript = QStringLiteral("  add a retry\n to the   upload  ");

// OpenCode gets an empty model; the return after the switch covers values outside the enum.
QuickTaskPreset presetFor(Backend backend)
{
    switch (backend) {
    case Backend::Codex: return {QStringLiteral("gpt-5-codex"), QStringLiteral("high")};
    case Backend::Claude: return {QStringLiteral("opus"), QStringLiteral("high")};
    case Backend::OpenCode: return {QString(), QStringLiteral("low")};
    }
    return {};
}

// One continuation in watch() sets finished and fills exactly one of draft, error and
// programError.
struct Outcome {
    bool finished = false;
    QString draft;
    std::optional<VoicePromptDraftError> error;
    std::optional<QuickTaskError> programError;
};

// Chains a success handler and two failure handlers on the test object as context. A
// VoicePromptDraftError is taken by the first onFailed and a QuickTaskError passes on to the
// second; the shared pointer keeps the outcome alive for both the continuations and the test.
std::shared_ptr<Outcome> watch(QFuture<QString> future, QObject *context)
{
    auto outcome = std::make_shared<Outcome>();
    future
        .then(
            context,
            [outcome](const QString &draft) {
        outcome->draft = draft;
        outcome->finished = true;
            })
        .onFailed(
            context,
            [outcome](const VoicePromptDraftError &error) {
        outcome->error = error;
        outcome->finished = true;
            })
        .onFailed(context, [outcome](const QuickTaskError &error) {
            outcome->programError = error;
            outcome->finished = true;
        });
    return outcome;
}

} // namespace

class PromptRewriteTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void answers_data();
    void answers();
    void runsWithTheRewriteCommandLine_data();
    void runsWithTheRewriteCommandLine();
    void cancelStopsAProgramThatIgnoresSignals();
    void programThatNeverAnswersLeavesTheTranscript_data();
    void programThatNeverAnswersLeavesTheTranscript();
    void refusesBeforeRunning();

private:
    // Starts a rewrite of the fixed transcript in the working directory with the backend's preset,
    // and watches the result.
    std::shared_ptr<Outcome> rewrite(PromptRewriteService &service, Backend backend);

    // A temporary home that initTestCase enters; the working directory, record and pid files are
    // placed in it.
    lumora::test::TestHome m_root;
    QString m_workingDirectory;
};

void PromptRewriteTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    // All three program-path variables point at the same fake-assistant, so every backend runs the
    // same fixture.
    qputenv("SHELL", "/bin/sh");
    for (const char *variable : {"CODEX_BIN_PATH", "CLAUDE_BIN_PATH", "OPENCODE_BIN_PATH"})
        qputenv(variable, QFile::encodeName(fixtures + QStringLiteral("fake-assistant")));
    m_workingDirectory = m_root.filePath("work");
    QDir().mkpath(m_workingDirectory);
}

void PromptRewriteTest::init()
{
    // Clears the variables a previous row may have set, so no answer, exit status or record
    // carries over, and resets the scenario to rewrite-answer.
    for (const char *variable : {"FAKE_AGENT_RECORD", "FAKE_AGENT_ANSWER", "FAKE_AGENT_ANSWER_JSON", "FAKE_AGENT_EXIT",
                                 "FAKE_AGENT_STDERR_LINES"})
        qunsetenv(variable);
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/rewrite-answer")));
}

std::shared_ptr<Outcome> PromptRewriteTest::rewrite(PromptRewriteService &service, Backend backend)
{
    return watch(service.rewritePrompt(transcript, m_workingDirectory, presetFor(backend), backend), this);
}

void PromptRewriteTest::answers_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("answer"); // written by the program, empty for none
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<int>("stderrLines");
    QTest::addColumn<QString>("draft");         // expected on success
    QTest::addColumn<QString>("failureDetail"); // expected on failure (the transcript comes with it)

    // The draft must lose the code fence, the "Here is the prompt:" line and the "Prompt:" label.
    const QString fenced = QStringLiteral("```markdown\nHere is the prompt:\nPrompt: Add a retry to the upload.\n```");
    // A refusal yields the collapsed transcript rather than an error.
    const QString refusal = QStringLiteral("This note doesn\u2019t contain a task I can rewrite.");
    const QString collapsed = QStringLiteral("add a retry to the upload");
    const QList<std::pair<Backend, QString>> backends{{Backend::Codex, QStringLiteral("Codex")},
                                                      {Backend::Claude, QStringLiteral("Claude")},
                                                      {Backend::OpenCode, QStringLiteral("OpenCode")}};
    for (const auto &[backend, name] : backends) {
        const QByteArray tag = name.toUtf8();
        QTest::newRow(tag + ": fenced answer with labels")
            << backend << fenced << 0 << 0 << QStringLiteral("Add a retry to the upload.") << QString();
        QTest::newRow(tag + ": refusal gives the transcript") << backend << refusal << 0 << 0 << collapsed << QString();
        QTest::newRow(tag + ": fence alone gives the transcript")
            << backend << QStringLiteral("```\nPrompt:\n```") << 0 << 0 << collapsed << QString();
        QTest::newRow(tag + ": no answer")
            << backend << QString() << 0 << 0 << QString() << name + QStringLiteral(" returned an empty prompt draft.");
        // Eight stderr lines and exit status 2: the expected detail is the last three lines joined
        // with " | ".
        QTest::newRow(tag + ": failure with diagnostics")
            << backend << QString() << 2 << 8 << QString() << QStringLiteral("problem 6 | problem 7 | problem 8");
        // The answer is written but the exit status is 1 with no stderr, so the draft is dropped
        // and a generic message is given.
        QTest::newRow(tag + ": silent failure")
            << backend << fenced << 1 << 0 << QString()
            << name + QStringLiteral(" could not turn the transcript into a prompt draft.");
    }
    // Claude only: runs of blank lines between paragraphs are removed.
    QTest::newRow("Claude: paragraphs lose their blank lines")
        << Backend::Claude << QStringLiteral("Rename the module.\n\n\nThen update the imports.") << 0 << 0
        << QStringLiteral("Rename the module.\nThen update the imports.") << QString();
}

void PromptRewriteTest::answers()
{
    QFETCH(Backend, backend);
    QFETCH(QString, answer);
    QFETCH(int, exitStatus);
    QFETCH(int, stderrLines);
    QFETCH(QString, failureDetail);
    if (!answer.isEmpty()) {
        qputenv("FAKE_AGENT_ANSWER", answer.toUtf8());
        // Encodes a one-element JSON array and cuts off the brackets, leaving a quoted JSON
        // string: for an answer x"y the array is ["x\"y"] and the value stored is "x\"y".
        const QByteArray encoded = QJsonDocument(QJsonArray{answer}).toJson(QJsonDocument::Compact);
        qputenv("FAKE_AGENT_ANSWER_JSON", encoded.mid(1, encoded.size() - 2));
    }
    if (exitStatus != 0) {
        // The answer is written, then the program fails.
        QFile scenario(m_root.filePath("failing"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write(". '" + QFile::encodeName(fixtures) + "scenarios/rewrite-answer'\n. '"
                       + QFile::encodeName(fixtures) + "scenarios/exit-status'\n");
        scenario.close();
        qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(scenario.fileName()));
        qputenv("FAKE_AGENT_EXIT", QByteArray::number(exitStatus));
        qputenv("FAKE_AGENT_STDERR_LINES", QByteArray::number(stderrLines));
    }
    PromptRewriteService service;
    const auto outcome = rewrite(service, backend);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
    // The service is idle once the outcome arrives.
    QVERIFY(!service.isRunning());
    // No row here fails with a QuickTaskError.
    QVERIFY(!outcome->programError);
    if (failureDetail.isEmpty()) {
        // On an unexpected error, its what() text is printed.
        QVERIFY2(!outcome->error, outcome->error ? outcome->error->what() : "");
        QTEST(outcome->draft, "draft");
    } else {
        QVERIFY(outcome->error);
        QCOMPARE(outcome->error->kind(), VoicePromptDraftError::Kind::PromptRewriteFailed);
        QCOMPARE(outcome->error->message(), failureDetail);
        // The error carries the original transcript, not its collapsed form.
        QCOMPARE(outcome->error->transcript(), transcript);
    }
}

void PromptRewriteTest::runsWithTheRewriteCommandLine_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("withoutTools"); // the option that takes the program's tools away
    QTest::newRow("codex") << Backend::Codex << QStringLiteral("read-only");
    QTest::newRow("claude") << Backend::Claude << QStringLiteral("plan");
    QTest::newRow("opencode") << Backend::OpenCode << QStringLiteral("plan");
}

void PromptRewriteTest::runsWithTheRewriteCommandLine()
{
    QFETCH(Backend, backend);
    QFETCH(QString, withoutTools);
    const QString record = m_root.filePath("record");
    QFile::remove(record);
    qputenv("FAKE_AGENT_RECORD", QFile::encodeName(record));
    PromptRewriteService service;
    const auto outcome = rewrite(service, backend);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);

    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One "arg=" line per argument (the prompt's further lines follow it), then "cwd=".
    QStringList arguments;
    QString directory;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!directory.isEmpty())
            break;
        if (line.startsWith(QStringLiteral("arg=")))
            arguments.append(line.mid(4));
        else if (line.startsWith(QStringLiteral("cwd=")))
            directory = line.mid(4);
        else if (!arguments.isEmpty())
            arguments.last() += QLatin1Char('\n') + line;
    }
    // The recorded arguments must match buildRewriteArguments exactly.
    QCOMPARE(arguments,
             QuickTaskCommandLine::buildRewriteArguments(transcript, m_workingDirectory, presetFor(backend), backend));
    QVERIFY(arguments.contains(withoutTools));
    // The rewrite never passes --dangerously-skip-permissions.
    QVERIFY(!arguments.contains(QStringLiteral("--dangerously-skip-permissions")));
    // The child ran in the working directory, compared in canonical form.
    QCOMPARE(directory, QDir(m_workingDirectory).canonicalPath());
}

void PromptRewriteTest::cancelStopsAProgramThatIgnoresSignals()
{
    // In the stubborn scenario the fixture records its pids in FAKE_AGENT_PIDS; waiting until that
    // file is non-empty makes sure cancel() comes after the program has started.
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/stubborn")));
    const QString pids = m_root.filePath("pids");
    QFile::remove(pids);
    qputenv("FAKE_AGENT_PIDS", QFile::encodeName(pids));
    PromptRewriteService service;
    const auto outcome = rewrite(service, Backend::Claude);
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pids).size() > 0, 30000);
    service.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
    QVERIFY(outcome->error);
    QCOMPARE(outcome->error->kind(), VoicePromptDraftError::Kind::Cancelled);
    QFile file(pids);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // kill with signal 0 failing for each recorded pid shows the process is gone.
    for (const QByteArray &pid : file.readAll().trimmed().split(' '))
        QTRY_VERIFY(::kill(pid.toInt(), 0) != 0);
    service.cancel(); // nothing runs any more: nothing happens
}

void PromptRewriteTest::programThatNeverAnswersLeavesTheTranscript_data()
{
    QTest::addColumn<bool>("userTakesTheTranscript");
    QTest::newRow("the time limit passes") << false;
    QTest::newRow("the user takes the transcript") << true;
}

void PromptRewriteTest::programThatNeverAnswersLeavesTheTranscript()
{
    QFETCH(bool, userTakesTheTranscript);
    // It ignores interrupt and terminate, and so does the process it started.
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/stubborn")));
    const QString pids = m_root.filePath("pids");
    QFile::remove(pids);
    qputenv("FAKE_AGENT_PIDS", QFile::encodeName(pids));
    if (!userTakesTheTranscript)
        qputenv(PromptRewriteService::testTimeLimitVariable, "3");
    PromptRewriteService service;
    const auto outcome = rewrite(service, Backend::Claude);
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pids).size() > 0, 30000);
    if (userTakesTheTranscript)
        service.useTranscript();
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
    // Unset so that later tests run with the normal limit.
    qunsetenv(PromptRewriteService::testTimeLimitVariable);
    QVERIFY(!service.isRunning());
    if (userTakesTheTranscript) {
        QVERIFY(!outcome->error);
        QCOMPARE(outcome->draft, QStringLiteral("add a retry to the upload"));
    } else {
        QVERIFY(outcome->error);
        QCOMPARE(outcome->error->kind(), VoicePromptDraftError::Kind::PromptRewriteFailed);
        QCOMPARE(outcome->error->transcript(), transcript);
        QCOMPARE(outcome->error->message(), QStringLiteral("Claude did not answer within 3 seconds."));
    }
    // The program and what it started are gone, though they ignored the gentler signals.
    QFile file(pids);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QByteArray &pid : file.readAll().trimmed().split(' '))
        QTRY_VERIFY(::kill(pid.toInt(), 0) != 0);
}

void PromptRewriteTest::refusesBeforeRunning()
{
    // Records to a file that neither call below may create, proving the program never ran.
    const QString record = m_root.filePath("never");
    qputenv("FAKE_AGENT_RECORD", QFile::encodeName(record));
    PromptRewriteService service;
    auto outcome =
        watch(service.rewritePrompt(transcript, m_workingDirectory, QuickTaskPreset{}, Backend::Codex), this);
    QTRY_VERIFY(outcome->finished);
    // An empty preset is refused as PromptRewriteModelUnavailable before any program starts.
    QCOMPARE(outcome->error->kind(), VoicePromptDraftError::Kind::PromptRewriteModelUnavailable);

    const QByteArray path = qgetenv("PATH");
    // The program path points at nothing and PATH holds nothing useful, so the lookup fails with
    // ExecutableNotFound.
    qputenv("CODEX_BIN_PATH", QFile::encodeName(m_root.filePath("no-such-program")));
    qputenv("PATH", "/nonexistent");
    outcome =
        watch(service.rewritePrompt(transcript, m_workingDirectory, presetFor(Backend::Codex), Backend::Codex), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
    QVERIFY(outcome->programError);
    QCOMPARE(outcome->programError->kind(), QuickTaskError::Kind::ExecutableNotFound);
    // Restores PATH and the Codex path for the tests that follow.
    qputenv("PATH", path);
    qputenv("CODEX_BIN_PATH", QFile::encodeName(fixtures + QStringLiteral("fake-assistant")));
    QVERIFY(!QFile::exists(record));
}

QTEST_GUILESS_MAIN(PromptRewriteTest)
#include "tst_promptrewrite.moc"
