// SPDX-License-Identifier: MIT
// Dictation in the real application: lumora-edit opens a composer from an xterm, the
// dictation shortcut typed through XTest starts and stops it, the recorded speech that the
// test-only input variable names stands in for the microphone, the real decoder transcribes
// it (slowed down as on a busy machine), a stand-in assistant rewrites the transcript (or is
// missing, or never answers), and the text reaches the file through Submit.
#include "../agents/RecordedSpeech.h"
#include "../support/TestHome.h"
#include "EndToEnd.h"

#include "lumora/AtomicFile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using EndToEnd::environmentPath;
using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using lumora::readWholeFile;

namespace {

// Decoding is slow on a loaded machine: conditions on the decoder wait long.
constexpr int decodeTimeout = 240000;

const QString fixtures = environmentPath("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/");
// The settings of a user who chose Claude and was asked about the editor set-up already.
const QByteArray claudeChosen = "{\"QuickTaskBackend\": \"claude\", \"EditorIntegrationPromptSuppressed\": true}\n";

} // namespace

class DictationRoadTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void dictationKeepsEveryWord_data();
    void dictationKeepsEveryWord();
    void rewriteThatNeverAnswersKeepsTheDictation_data();
    void rewriteThatNeverAnswersKeepsTheDictation();
    void microphoneIsEnabledAtStartWithOneAssistant_data();
    void microphoneIsEnabledAtStartWithOneAssistant();
    void audioInputThatIsAFifoLeavesTheApplicationAnswering();
    void quitWhileDecodingDoesNotWaitForTheDecoder();

private:
    // Starts the application with this home and these variables on top of the common ones.
    void startLumora(const QByteArray &defaults, const QMap<QString, QString> &variables);
    // lumora-edit in an xterm on the file, until its composer has the focus.
    void openComposer(const QString &file);
    // The recorded "go forward ten meters" as a WAV file in the test's home; its path.
    QString writeSpeech();
    // Dictates into the composer: starts, and stops as soon as the recording has been played.
    void dictate();
    void key(const QString &keys) { xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}); }
    // Return until the sheet on the composer has gone (it takes the focus once it is mapped; a
    // Return that reaches the composer instead only adds a line break at the end).
    void closeSheet();
    // Submits the composer and waits for lumora-edit's answer; false when it failed.
    bool submit(const QString &file);

    std::unique_ptr<lumora::test::TestHome> m_home;
    QProcessEnvironment m_env;
    QProcess m_lumora;
    QProcess m_xterm;
    QByteArray m_log; // the application's diagnostics
};

void DictationRoadTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>();
    QVERIFY(m_home->isValid());
    m_log.clear();
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")));
}

void DictationRoadTest::cleanup()
{
    for (QProcess *process : {&m_xterm, &m_lumora}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
        process->disconnect(this);
    }
    QVERIFY(waitUntil([] {
        return !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")).value();
    }));
}

void DictationRoadTest::startLumora(const QByteArray &defaults, const QMap<QString, QString> &variables)
{
    QVERIFY(QDir().mkpath(m_home->config() + QStringLiteral("/lumora")));
    QFile file(m_home->config() + QStringLiteral("/lumora/defaults.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(defaults);
    file.close();

    m_env = m_home->environment();
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("LUMORA_APP_PATH"), environmentPath("LUMORA_E2E_APP"));
    m_env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    for (const char *name : {"CODEX_BIN_PATH", "CLAUDE_BIN_PATH", "OPENCODE_BIN_PATH"})
        m_env.remove(QString::fromLatin1(name));
    // The recogniser and the composer say (in words counted, not spoken) how far they are.
    m_env.insert(QStringLiteral("QT_LOGGING_RULES"),
                 QStringLiteral("lumora.audio.debug=true\nlumora.speech.debug=true\nlumora.composer.debug=true"));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_env.insert(it.key(), it.value());

    m_lumora.setProcessEnvironment(m_env);
    m_lumora.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&m_lumora, &QProcess::readyReadStandardError, this, [this] { m_log += m_lumora.readAllStandardError(); });
    m_lumora.start(environmentPath("LUMORA_E2E_APP"), {});
    QVERIFY(m_lumora.waitForStarted());
    QVERIFY(waitUntil([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")).value();
    }));
}

void DictationRoadTest::openComposer(const QString &file)
{
    QFile prompt(file);
    QVERIFY(prompt.open(QIODevice::WriteOnly));
    prompt.write("Robot, ");
    prompt.close();
    m_xterm.setProcessEnvironment(m_env);
    m_xterm.start(QStringLiteral("xterm"),
                  {QStringLiteral("-T"), QStringLiteral("assistant-dictation"), QStringLiteral("-e"),
                   QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("\"$1\" \"$2\"; echo $? > \"$2.status\"; exec sleep 600"), QStringLiteral("sh"),
                   environmentPath("LUMORA_E2E_EDIT"), file});
    QString composer;
    QVERIFY(waitUntil([&] {
        composer = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                            QStringLiteral("^zq\\.lumora$")});
        return !composer.isEmpty() && xdotool({QStringLiteral("getactivewindow")}) == composer;
    }));
    key(QStringLiteral("ctrl+End"));
}

QString DictationRoadTest::writeSpeech()
{
    const QString speech = m_home->filePath(QStringLiteral("goforward.wav"));
    if (!RecordedSpeech::writeWav(speech, RecordedSpeech::samplesOf(QStringLiteral("goforward.raw"))))
        QTest::qFail("could not write the recorded speech", __FILE__, __LINE__);
    return speech;
}

void DictationRoadTest::dictate()
{
    key(QStringLiteral("ctrl+r"));
    QVERIFY2(waitUntil([this] { return m_log.contains("delivered in full"); }, decodeTimeout), m_log.constData());
    key(QStringLiteral("ctrl+r"));
}

void DictationRoadTest::closeSheet()
{
    int polls = 0;
    QVERIFY2(waitUntil([&] {
                 if (m_log.contains("Dictation: the sheet was closed"))
                     return true;
                 if (polls++ % 20 == 0)
                     key(QStringLiteral("Return"));
                 return false;
             }),
             m_log.constData());
}

bool DictationRoadTest::submit(const QString &file)
{
    key(QStringLiteral("ctrl+Return"));
    return waitUntil([&] {
        QFile status(file + QStringLiteral(".status"));
        return status.open(QIODevice::ReadOnly) && status.readAll().trimmed() == "0";
    });
}

void DictationRoadTest::dictationKeepsEveryWord_data()
{
    QTest::addColumn<bool>("assistantInstalled");
    QTest::newRow("rewritten by the assistant") << true;
    QTest::newRow("no assistant program") << false;
}

void DictationRoadTest::dictationKeepsEveryWord()
{
    QFETCH(bool, assistantInstalled);
    const QString speech = writeSpeech();
    QMap<QString, QString> variables{{QStringLiteral("LUMORA_TEST_AUDIO_INPUT_WAV"), speech},
                                     {QStringLiteral("LUMORA_TEST_SPEECH_DECODER_PACE"), QStringLiteral("0.5")}};
    if (assistantInstalled) {
        // It answers with the transcript it was given.
        variables.insert(QStringLiteral("CLAUDE_BIN_PATH"), fixtures + QStringLiteral("quicktasks/fake-assistant"));
        variables.insert(QStringLiteral("FAKE_AGENT_SCENARIO"),
                         fixtures + QStringLiteral("quicktasks/scenarios/rewrite-echo"));
    }
    startLumora(claudeChosen, variables);
    const QString file = m_home->filePath(QStringLiteral("prompt.md"));
    openComposer(file);

    // The first dictation since the start, stopped as soon as the recording has been played
    // (about 0.3 s later), with the decoder at half real time far behind.
    dictate();
    QVERIFY2(waitUntil([this] { return m_log.contains("Dictation: a draft of"); }, decodeTimeout), m_log.constData());
    if (!assistantInstalled) {
        // The transcript is inserted, and the sheet says why it was not rewritten.
        QVERIFY2(m_log.contains("Dictation: Inserted the raw transcript. Could not find the Claude CLI executable."),
                 m_log.constData());
        closeSheet();
    }
    QVERIFY2(submit(file), m_log.constData());
    const QByteArray written = readWholeFile(file);
    QCOMPARE(written.trimmed(), QByteArray("Robot, go forward ten meters"));
}

void DictationRoadTest::rewriteThatNeverAnswersKeepsTheDictation_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("the time limit passes") << false;
    QTest::newRow("Escape while drafting") << true;
}

void DictationRoadTest::rewriteThatNeverAnswersKeepsTheDictation()
{
    QFETCH(bool, escape);
    const QString speech = writeSpeech();
    // The assistant never answers, and ignores interrupt and terminate; it and the process it
    // started note their pids.
    const QString pids = m_home->filePath(QStringLiteral("pids"));
    QMap<QString, QString> variables{
        {QStringLiteral("LUMORA_TEST_AUDIO_INPUT_WAV"), speech},
        {QStringLiteral("CLAUDE_BIN_PATH"), fixtures + QStringLiteral("quicktasks/fake-assistant")},
        {QStringLiteral("FAKE_AGENT_SCENARIO"), fixtures + QStringLiteral("quicktasks/scenarios/stubborn")},
        {QStringLiteral("FAKE_AGENT_PIDS"), pids}};
    if (!escape)
        variables.insert(QStringLiteral("LUMORA_TEST_REWRITE_TIME_LIMIT"), QStringLiteral("5"));
    startLumora(claudeChosen, variables);
    const QString file = m_home->filePath(QStringLiteral("prompt.md"));
    openComposer(file);

    dictate();
    // Drafting: the assistant runs.
    QVERIFY2(waitUntil([&] { return QFile(pids).size() > 0; }, decodeTimeout), m_log.constData());
    if (escape)
        key(QStringLiteral("Escape"));
    QVERIFY2(waitUntil([this] { return m_log.contains("Dictation: a draft of"); }), m_log.constData());
    if (escape) {
        // What the user asked for: no sheet to explain it.
        QVERIFY2(!m_log.contains("Inserted the raw transcript."), m_log.constData());
    } else {
        QVERIFY2(m_log.contains("Dictation: Inserted the raw transcript. Claude did not answer within 5 seconds."),
                 m_log.constData());
        closeSheet();
    }
    // Nothing of the assistant is left running.
    const QList<QByteArray> processes = readWholeFile(pids).trimmed().split(' ');
    for (const QByteArray &pid : processes)
        QVERIFY2(waitUntil([&] { return ::kill(pid.toInt(), 0) != 0; }), pid.constData());

    // The composer stayed open and its text holds the dictation.
    QVERIFY2(submit(file), m_log.constData());
    QCOMPARE(readWholeFile(file).trimmed(), QByteArray("Robot, go forward ten meters"));
}

void DictationRoadTest::microphoneIsEnabledAtStartWithOneAssistant_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("codex") << QStringLiteral("codex");
    QTest::newRow("claude") << QStringLiteral("claude");
    QTest::newRow("opencode") << QStringLiteral("opencode");
}

void DictationRoadTest::microphoneIsEnabledAtStartWithOneAssistant()
{
    QFETCH(QString, program);
    const QString speech = writeSpeech();
    if (program == QStringLiteral("codex")) {
        QVERIFY(QDir().mkpath(m_home->home() + QStringLiteral("/.codex")));
        QVERIFY(QFile::copy(fixtures + QStringLiteral("catalogue/codex-models-cache.json"),
                            m_home->home() + QStringLiteral("/.codex/models_cache.json")));
    }
    // Nothing chosen yet: the first start settles on the one program there is.
    startLumora(
        "{\"EditorIntegrationPromptSuppressed\": true}\n",
        {{QStringLiteral("LUMORA_TEST_AUDIO_INPUT_WAV"), speech},
         {program.toUpper() + QStringLiteral("_BIN_PATH"), fixtures + QStringLiteral("quicktasks/fake-assistant")}});
    const QString file = m_home->filePath(QStringLiteral("prompt.md"));
    openComposer(file);
    QVERIFY2(waitUntil([this] { return m_log.contains("Dictation: the microphone is enabled"); }), m_log.constData());
    QVERIFY(submit(file));
}

void DictationRoadTest::audioInputThatIsAFifoLeavesTheApplicationAnswering()
{
    const QString fifo = m_home->filePath(QStringLiteral("input.wav"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    startLumora(claudeChosen,
                {{QStringLiteral("LUMORA_TEST_AUDIO_INPUT_WAV"), fifo},
                 {QStringLiteral("CLAUDE_BIN_PATH"), fixtures + QStringLiteral("quicktasks/fake-assistant")}});
    const QString file = m_home->filePath(QStringLiteral("prompt.md"));
    openComposer(file);
    QVERIFY2(waitUntil([this] { return m_log.contains("Dictation: the microphone is enabled"); }), m_log.constData());
    key(QStringLiteral("ctrl+r"));
    QVERIFY2(waitUntil([this] {
                 return m_log.contains("Dictation: Voice prompt capture failed. Could not start microphone capture.");
             }),
             m_log.constData());
    closeSheet();
    // The application still answers: this request, and the next one.
    QVERIFY2(submit(file), m_log.constData());
    QProcess edit;
    edit.setProcessEnvironment(m_env);
    const QString next = m_home->filePath(QStringLiteral("next.md"));
    QFile(next).open(QIODevice::WriteOnly);
    edit.start(environmentPath("LUMORA_E2E_EDIT"), {next});
    QString composer;
    QVERIFY(waitUntil([&] {
        composer = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                            QStringLiteral("^zq\\.lumora$")});
        return !composer.isEmpty();
    }));
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), composer.section(QLatin1Char('\n'), 0, 0)});
    key(QStringLiteral("Escape"));
    QVERIFY(edit.waitForFinished(60000));
}

void DictationRoadTest::quitWhileDecodingDoesNotWaitForTheDecoder()
{
    // The decoder at a hundredth of real time would need minutes for this sentence.
    const QString speech = writeSpeech();
    startLumora(claudeChosen,
                {{QStringLiteral("LUMORA_TEST_AUDIO_INPUT_WAV"), speech},
                 {QStringLiteral("LUMORA_TEST_SPEECH_DECODER_PACE"), QStringLiteral("0.01")},
                 {QStringLiteral("CLAUDE_BIN_PATH"), fixtures + QStringLiteral("quicktasks/fake-assistant")}});
    const QString file = m_home->filePath(QStringLiteral("prompt.md"));
    openComposer(file);
    dictate();
    QVERIFY2(waitUntil([this] { return m_log.contains("decoding the whole utterance"); }, decodeTimeout),
             m_log.constData());

    // Quit (as a session manager does) while the whole utterance is being decoded: the
    // application ends normally, long before the decode could have finished.
    m_lumora.terminate();
    QVERIFY2(m_lumora.waitForFinished(120000), m_log.constData());
    m_log += m_lumora.readAllStandardError();
    QCOMPARE(m_lumora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_lumora.exitCode(), 0);
    QVERIFY2(!m_log.contains("final result"), m_log.constData());
}

QTEST_GUILESS_MAIN(DictationRoadTest)
#include "tst_dictationroad.moc"
