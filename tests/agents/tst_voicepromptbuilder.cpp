// SPDX-License-Identifier: MIT
#include "RecordedSpeech.h"

#include "agents/AppSettings.h"
#include "agents/voice/VoicePromptBuilder.h"
#include "agents/voice/VoicePromptDraftError.h"

#include "platform/audio/WavFileInput.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace lumora;
using State = VoicePromptBuilder::State;
using Phase = VoicePromptBuilder::ProcessingPhase;

namespace {

// Built once from LUMORA_TEST_SOURCE_DIR. It holds the fake assistant and the scenario files that
// the environment variables below point it at.
const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");
// 240 s in milliseconds. Decoding can run several times slower than real time on a loaded machine,
// so every wait on decoding uses this.
constexpr int decodeTimeout = 240000;

// What a watched future ended with. finished is set on both paths; draft is set only for a QString
// result, and error only on failure.
struct Outcome {
    bool finished = false;
    QString draft;
    std::optional<VoicePromptDraftError> error;
};

// Attaches continuations that run on context's thread while the test's event loop spins. The
// lambdas hold copies of the shared_ptr, so the Outcome outlives this call. if constexpr chooses
// the void or the QString continuation. onFailed catches only VoicePromptDraftError, so other
// exception types leave finished false.
template <typename T>
std::shared_ptr<Outcome> watch(QFuture<T> future, QObject *context)
{
    auto outcome = std::make_shared<Outcome>();
    // Shared failure handler for both branches. It stores the error and marks the future finished.
    auto done = [outcome](const VoicePromptDraftError &error) {
        outcome->error = error;
        outcome->finished = true;
    };
    if constexpr (std::is_void_v<T>) {
        future.then(context, [outcome] { outcome->finished = true; }).onFailed(context, done);
    } else {
        future
            .then(
                context,
                [outcome](const QString &draft) {
            outcome->draft = draft;
            outcome->finished = true;
                })
            .onFailed(context, done);
    }
    return outcome;
}

// Hears the same words in any audio, and says so once the audio has ended: for the steps
// after the transcript, without waiting for a decoder.
class FixedTranscriptRecognizer final : public SpeechRecognizer {
public:
    // Ignores all audio. endAudio posts one final result with the fixed words through a zero-delay
    // timer, so the handler runs on a later event-loop pass, not inside endAudio.
    struct Session final : SpeechRecognitionSession {
        void appendAudio(const AudioBuffer &) override {}
        void endAudio() override
        {
            // The handler is copied into the timer call, and context is the timer's receiver, so
            // the call is tied to that object.
            QTimer::singleShot(0, context, [handler = handler] {
                handler({QStringLiteral("go forward ten meters"), true, std::nullopt});
            });
        }
        void cancel() override {}
        QPointer<QObject> context;
        UpdateHandler handler;
    };

    // Each call makes a new session that keeps the caller's context and handler for endAudio to
    // use.
    std::shared_ptr<SpeechRecognitionSession> startSession(QObject *context, UpdateHandler handler) override
    {
        auto session = std::make_shared<Session>();
        session->context = context;
        session->handler = std::move(handler);
        return session;
    }
};

} // namespace

// Fixture for VoicePromptBuilder's states, processing phases, drafts and errors. The rewrite step
// runs the fake assistant chosen through environment variables.
class VoicePromptBuilderTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void dictatesADraft();
    void silenceEndsInEmptyTranscription();
    void operationsOutsideTheirStateDoNothing();
    void cancelAbandonsARunningRewrite();
    void failedRewriteKeepsTheTranscript_data();
    void failedRewriteKeepsTheTranscript();
    void noInputMeansNoMicrophoneAccess();
    void rewritePresetChoice();

private:
    // Writes samples as a WAV file under the test home. Returns the path, or an empty string if
    // the write fails.
    QString recording(const QString &name, const QByteArray &samples);
    // Records each reported change as text, in order: "phase:…" and "state:…".
    QStringList *recordChanges(VoicePromptBuilder &builder);

    lumora::test::TestHome m_root;
    QStringList m_changes;
};

// Runs once. It enters the home, sets SHELL, points the Claude program override at the fake
// assistant and selects the Claude backend, so rewrites in these tests run the fake.
void VoicePromptBuilderTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    qputenv("SHELL", "/bin/sh");
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(fixtures + QStringLiteral("fake-assistant")));
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::Claude);
}

// Runs before each case. Tests overwrite FAKE_AGENT_SCENARIO, so it is reset to a fixed answer
// here. FAKE_AGENT_PIDS names the file that cancelAbandonsARunningRewrite watches, and the change
// log is cleared.
void VoicePromptBuilderTest::init()
{
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/rewrite-answer")));
    qputenv("FAKE_AGENT_ANSWER", "Prompt: Drive forward ten meters.");
    qputenv("FAKE_AGENT_PIDS", QFile::encodeName(m_root.filePath("pids")));
    m_changes.clear();
}

QString VoicePromptBuilderTest::recording(const QString &name, const QByteArray &samples)
{
    const QString path = m_root.filePath(name);
    return RecordedSpeech::writeWav(path, samples) ? path : QString();
}

// Connects with this as receiver, so the connections end when the local builder is destroyed. Enum
// values become their names through QMetaEnum, and a cleared phase (nullopt) is logged as
// "phase:none". Returns the shared list, which callers mostly ignore.
QStringList *VoicePromptBuilderTest::recordChanges(VoicePromptBuilder &builder)
{
    connect(&builder, &VoicePromptBuilder::stateChanged, this, [this](State state) {
        m_changes.append(QStringLiteral("state:")
                         + QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state))));
    });
    connect(&builder, &VoicePromptBuilder::processingPhaseChanged, this, [this](std::optional<Phase> phase) {
        m_changes.append(QStringLiteral("phase:")
                         + (phase ? QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(*phase)))
                                  : QStringLiteral("none")));
    });
    return &m_changes;
}

// Walks through a whole dictation: start, capture, stop, draft and finish, checking the reported
// changes at each step.
void VoicePromptBuilderTest::dictatesADraft()
{
    // The program answers with the transcript it was given, so the draft shows every word.
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/rewrite-echo")));
    const QByteArray samples = RecordedSpeech::samplesOf(QStringLiteral("goforward.raw"));
    const QString path = recording(QStringLiteral("goforward.wav"), samples);
    VoicePromptBuilder builder(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QSignalSpy levels(&builder, &VoicePromptBuilder::audioLevelSample);
    recordChanges(builder);
    // A decoder at half real time, as on a busy machine.
    qputenv(SpeechRecognizer::testDecoderPaceVariable, "0.5");
    auto started = watch(builder.startRecording(), this);
    qunsetenv(SpeechRecognizer::testDecoderPaceVariable);
    QTRY_VERIFY(started->finished);
    QVERIFY(!started->error);
    QCOMPARE(builder.state(), State::Recording);
    // Starting reports only the state change; no phase is reported yet.
    QCOMPARE(m_changes, QStringList{QStringLiteral("state:Recording")});
    // Stopped as soon as everything has been captured, long before it has been decoded.
    QTRY_COMPARE_WITH_TIMEOUT(levels.size(), (samples.size() / 2 + 1023) / 1024, decodeTimeout);

    m_changes.clear();
    auto drafted = watch(builder.stopRecordingAndBuildPrompt(m_root.path(), std::nullopt), this);
    // The log is compared right after the call, without waiting. So both changes are reported
    // synchronously inside stopRecordingAndBuildPrompt, with the phase before the state.
    QCOMPARE(m_changes, (QStringList{QStringLiteral("phase:Transcribing"), QStringLiteral("state:Processing")}));
    QTRY_VERIFY_WITH_TIMEOUT(drafted->finished, decodeTimeout);
    QVERIFY2(!drafted->error, drafted->error ? drafted->error->what() : "");
    QCOMPARE(drafted->draft, QStringLiteral("go forward ten meters"));
    // After the draft arrives the builder stays in Processing, in the Drafting phase, until
    // finishProcessing is called.
    QCOMPARE(builder.state(), State::Processing);
    QCOMPARE(builder.processingPhase(), Phase::Drafting);

    m_changes.clear();
    builder.finishProcessing();
    // finishProcessing clears the phase first, then returns the state to Idle.
    QCOMPARE(m_changes, (QStringList{QStringLiteral("phase:none"), QStringLiteral("state:Idle")}));
}

// One second of zeros (16000 frames × 2 bytes) gives no words. The failure, like a success, keeps
// the state at Processing until finishProcessing.
void VoicePromptBuilderTest::silenceEndsInEmptyTranscription()
{
    const QString path = recording(QStringLiteral("silence.wav"), QByteArray(16000 * 2, '\0'));
    VoicePromptBuilder builder(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QTRY_VERIFY(watch(builder.startRecording(), this)->finished);
    auto drafted = watch(builder.stopRecordingAndBuildPrompt(m_root.path(), std::nullopt), this);
    QTRY_VERIFY_WITH_TIMEOUT(drafted->finished, decodeTimeout);
    QVERIFY(drafted->error);
    QCOMPARE(drafted->error->kind(), VoicePromptDraftError::Kind::EmptyTranscription);
    QCOMPARE(drafted->error->message(), QStringLiteral("No speech was transcribed."));
    QCOMPARE(builder.state(), State::Processing);
    builder.finishProcessing();
    QCOMPARE(builder.state(), State::Idle);
}

// A stop before any start fails with Cancelled, and finishProcessing while Idle reports nothing. A
// second start while recording succeeds silently and keeps the capture. cancel then returns to
// Idle and ends the capture.
void VoicePromptBuilderTest::operationsOutsideTheirStateDoNothing()
{
    const QString path = recording(QStringLiteral("quiet.wav"), QByteArray(3200, '\0'));
    VoicePromptBuilder builder(std::make_shared<WavFileInput>(path));
    recordChanges(builder);
    auto early = watch(builder.stopRecordingAndBuildPrompt(m_root.path(), std::nullopt), this);
    QTRY_VERIFY(early->finished);
    QCOMPARE(early->error->kind(), VoicePromptDraftError::Kind::Cancelled);
    builder.finishProcessing();
    QVERIFY(m_changes.isEmpty());

    QTRY_VERIFY(watch(builder.startRecording(), this)->finished);
    m_changes.clear();
    auto again = watch(builder.startRecording(), this);
    QTRY_VERIFY(again->finished);
    QVERIFY(!again->error);
    QVERIFY(m_changes.isEmpty());
    QVERIFY(builder.transcriber().isCapturing());
    builder.cancel();
    QCOMPARE(m_changes, QStringList{QStringLiteral("state:Idle")});
    QVERIFY(!builder.transcriber().isCapturing());
}

// The pids file is deleted first, so a non-empty file shows that this run's fake program has
// started. cancel turns the builder Idle at once, and the pending draft future then fails with
// Cancelled.
void VoicePromptBuilderTest::cancelAbandonsARunningRewrite()
{
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/stubborn")));
    QFile::remove(m_root.filePath("pids"));
    const QString path =
        recording(QStringLiteral("goforward.wav"), RecordedSpeech::samplesOf(QStringLiteral("goforward.raw")));
    VoicePromptBuilder builder(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QTRY_VERIFY(watch(builder.startRecording(), this)->finished);
    // Waits for a partial transcript, so the stop has words to rewrite instead of ending in an
    // empty transcription.
    QTRY_VERIFY_WITH_TIMEOUT(!builder.transcriber().latestTranscript().isEmpty(), decodeTimeout);
    auto drafted = watch(builder.stopRecordingAndBuildPrompt(m_root.path(), std::nullopt), this);
    QTRY_VERIFY_WITH_TIMEOUT(QFile(m_root.filePath("pids")).size() > 0, decodeTimeout); // the program runs
    QCOMPARE(builder.processingPhase(), Phase::Drafting);
    builder.cancel();
    QCOMPARE(builder.state(), State::Idle);
    QTRY_VERIFY_WITH_TIMEOUT(drafted->finished, 30000);
    QCOMPARE(drafted->error->kind(), VoicePromptDraftError::Kind::Cancelled);
}

// status feeds both FAKE_STATUS and FAKE_AGENT_EXIT, so one value serves either failure. Rows: the
// program is absent, the version check exits with 3, or the rewrite scenario exits with 1.
void VoicePromptBuilderTest::failedRewriteKeepsTheTranscript_data()
{
    QTest::addColumn<QString>("program");   // the Claude program's override
    QTest::addColumn<QByteArray>("status"); // the fake's exit status, for the version check or the run
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("detail"); // the start of the reason given

    const QString fakeVersion = fixtures + QStringLiteral("../assistants/fake-version");
    QTest::newRow("program missing") << m_root.filePath(QStringLiteral("nowhere/claude")) << QByteArray() << QString()
                                     << QStringLiteral("Could not find the Claude CLI executable.");
    QTest::newRow("version check fails") << fakeVersion << QByteArray("3") << QString()
                                         << QStringLiteral("Claude CLI failed verification with `claude --version`");
    QTest::newRow("the rewrite fails") << fixtures + QStringLiteral("fake-assistant") << QByteArray("1")
                                       << QStringLiteral("scenarios/exit-status") << QStringLiteral("problem 1");
}

// FixedTranscriptRecognizer supplies the words, so silent audio still yields a transcript, and the
// failure must carry that transcript. The original CLAUDE_BIN_PATH is saved and restored, and the
// other variables are unset, before the checks, so a failed comparison cannot leak them. init
// resets FAKE_AGENT_SCENARIO.
void VoicePromptBuilderTest::failedRewriteKeepsTheTranscript()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, status);
    QFETCH(QString, scenario);
    QFETCH(QString, detail);
    const QByteArray binPath = qgetenv("CLAUDE_BIN_PATH");
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(program));
    qputenv("FAKE_STATUS", status);
    qputenv("FAKE_STDERR", "broken");
    qputenv("FAKE_AGENT_EXIT", status);
    qputenv("FAKE_AGENT_STDERR_LINES", "1");
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + scenario));
    const QString path = recording(QStringLiteral("quiet.wav"), QByteArray(3200, '\0'));
    VoicePromptBuilder builder(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible),
                               [] { return std::make_unique<FixedTranscriptRecognizer>(); });
    QTRY_VERIFY(watch(builder.startRecording(), this)->finished);
    auto drafted = watch(builder.stopRecordingAndBuildPrompt(m_root.path(), std::nullopt), this);
    QTRY_VERIFY_WITH_TIMEOUT(drafted->finished, 30000);
    qputenv("CLAUDE_BIN_PATH", binPath);
    for (const char *name : {"FAKE_STATUS", "FAKE_STDERR", "FAKE_AGENT_EXIT", "FAKE_AGENT_STDERR_LINES"})
        qunsetenv(name);
    // What the composer inserts, with the reason it shows.
    QVERIFY(drafted->error);
    QCOMPARE(drafted->error->kind(), VoicePromptDraftError::Kind::PromptRewriteFailed);
    QCOMPARE(drafted->error->transcript(), QStringLiteral("go forward ten meters"));
    QVERIFY2(drafted->error->message().startsWith(detail), qPrintable(drafted->error->message()));
}

// An input file that does not exist is reported as MicrophonePermissionDenied with a no-input
// message, and the state stays Idle.
void VoicePromptBuilderTest::noInputMeansNoMicrophoneAccess()
{
    VoicePromptBuilder builder(std::make_shared<WavFileInput>(m_root.filePath(QStringLiteral("absent.wav"))));
    auto started = watch(builder.startRecording(), this);
    QTRY_VERIFY(started->finished);
    QCOMPARE(started->error->kind(), VoicePromptDraftError::Kind::MicrophonePermissionDenied);
    QVERIFY(started->error->message().startsWith(QStringLiteral("No microphone (audio input) was found.")));
    QCOMPARE(builder.state(), State::Idle);
}

// A preset whose model Claude knows is kept as given. An unknown model falls back to the
// configured voice rewrite preset, which must be usable with Claude.
void VoicePromptBuilderTest::rewritePresetChoice()
{
    const QuickTaskPreset usable{QStringLiteral("opus"), QStringLiteral("max")};
    const QuickTaskPreset unknownModel{QStringLiteral("gpt-5-codex"), QStringLiteral("high")};
    auto [backend, preset] = VoicePromptBuilder::preferredPromptRewritePreset(usable);
    QCOMPARE(backend, QuickTaskCLIBackend::Claude);
    QCOMPARE(preset, usable);
    std::tie(backend, preset) = VoicePromptBuilder::preferredPromptRewritePreset(unknownModel);
    QCOMPARE(preset, AppSettings::voicePromptRewritePreset());
    QVERIFY(preset.isConfiguredFor(QuickTaskCLIBackend::Claude));
}

QTEST_GUILESS_MAIN(VoicePromptBuilderTest)
#include "tst_voicepromptbuilder.moc"
