// SPDX-License-Identifier: MIT
#include "RecordedSpeech.h"

#include "agents/voice/VoicePromptDraftError.h"
#include "agents/voice/VoicePromptTranscriber.h"

#include "platform/audio/WavFileInput.h"

#include <algorithm>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace lumora;

namespace {

// Decoding is slow on a loaded machine (several times real time): conditions wait long.
constexpr int decodeTimeout = 240000;

// Results as a recogniser scripted by the test reports them, for the orderings recorded
// speech cannot force (a final result that differs from the last partial one).
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    // Ignores audio and records endAudio and cancel, so tests can see when the transcriber ended
    // or dropped a segment. The handler lets a test inject results at any moment.
    struct Session final : SpeechRecognitionSession {
        void appendAudio(const AudioBuffer &) override {}
        void endAudio() override { ended = true; }
        void cancel() override { cancelled = true; }
        UpdateHandler handler;
        bool ended = false;
        bool cancelled = false;
    };

    // The list belongs to the test and must outlive the recognizer. Each new session is appended,
    // so its size counts the segments the transcriber has started.
    explicit ScriptedRecognizer(QList<std::shared_ptr<Session>> *sessions) : m_sessions(sessions) {}

    std::shared_ptr<SpeechRecognitionSession> startSession(QObject *, UpdateHandler handler) override
    {
        auto session = std::make_shared<Session>();
        session->handler = std::move(handler);
        m_sessions->append(session);
        return session;
    }

private:
    QList<std::shared_ptr<Session>> *m_sessions;
};

// The stop's result. On failure it holds the error kind and message copied out of the exception.
struct StopOutcome {
    bool finished = false;
    QString transcript;
    std::optional<VoicePromptDraftError::Kind> error;
    QString errorMessage;
};

// Attaches continuations on context's thread. The lambdas share the outcome, so it stays alive
// after this returns.
std::shared_ptr<StopOutcome> watch(QFuture<QString> future, QObject *context)
{
    auto outcome = std::make_shared<StopOutcome>();
    future
        .then(
            context,
            [outcome](const QString &transcript) {
        outcome->transcript = transcript;
        outcome->finished = true;
            })
        .onFailed(context, [outcome](const VoicePromptDraftError &error) {
            outcome->error = error.kind();
            outcome->errorMessage = error.message();
            outcome->finished = true;
        });
    return outcome;
}

// Splits on single spaces and skips empty parts. Newlines and tabs do not separate words here.
qsizetype wordCount(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

} // namespace

// Fixture for VoicePromptTranscriber: live and final transcripts, level samples, stop and cancel
// ordering, segment joining and start failures.
class VoiceTranscriberTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void transcribesRecordedSpeechWithLevels();
    void stopAtOnceKeepsEveryWord_data();
    void stopAtOnceKeepsEveryWord();
    void silenceTranscribesToNothing();
    void audioTheDecoderCannotTakeSaysWhy();
    void cancelEndsAWaitingStop();
    void stopWithoutCaptureIsCancelled();
    void finalResultReplacesTheSegmentKeptAtTheStop();
    void segmentsAreJoinedIntoOneTranscript();
    void unreadableInputFailsTheStart_data();
    void unreadableInputFailsTheStart();

private:
    QString writeRecording(const QString &name, const QByteArray &samples);

    // Scratch folder for the WAV files, removed with the fixture.
    QTemporaryDir m_folder;
};

// Fails early with a setup hint when the recorded speech data is absent, instead of failing in
// every decoding case.
void VoiceTranscriberTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY2(QFile::exists(RecordedSpeech::dataFolder + QStringLiteral("/goforward.raw")),
             "the recorded speech of pocketsphinx-testdata is missing (scripts/setup installs it)");
}

// Returns the written path, or an empty string if the WAV write fails.
QString VoiceTranscriberTest::writeRecording(const QString &name, const QByteArray &samples)
{
    const QString path = m_folder.filePath(name);
    if (!RecordedSpeech::writeWav(path, samples))
        return {};
    return path;
}

void VoiceTranscriberTest::transcribesRecordedSpeechWithLevels()
{
    const QString path =
        writeRecording(QStringLiteral("goforward.wav"), RecordedSpeech::samplesOf(QStringLiteral("goforward.raw")));
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QSignalSpy levels(&transcriber, &VoicePromptTranscriber::audioLevelSample);
    transcriber.startRecording();
    // The input's name is the file name alone, without its folder.
    QCOMPARE(transcriber.currentInputSourceName(), QStringLiteral("goforward.wav"));
    // Live decoding reaches the whole sentence before any stop.
    QTRY_COMPARE_WITH_TIMEOUT(transcriber.latestTranscript(), QStringLiteral("go forward ten meters"), decodeTimeout);

    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, decodeTimeout);
    QCOMPARE(outcome->error, std::nullopt);
    QCOMPARE(outcome->transcript, QStringLiteral("go forward ten meters"));
    QVERIFY(!transcriber.isCapturing());

    // One sample per block of 1024 frames (the last one shorter), loud where the speaker talks.
    QVERIFY(levels.size() >= 40);
    // Loudest amplitude seen. Each amplitude must lie in [0, 1], and the speech must exceed 0.5
    // somewhere.
    double loudest = 0;
    for (const auto &arguments : levels) {
        const auto sample = arguments.at(0).value<AudioLevelSample>();
        QVERIFY(sample.amplitude >= 0 && sample.amplitude <= 1);
        // A full block of 1024 frames at 16000 Hz lasts 0.064 s; the last block may be shorter.
        QVERIFY(sample.duration > 0 && sample.duration <= 1024.0 / 16000.0);
        loudest = std::max(loudest, sample.amplitude);
    }
    QVERIFY2(loudest > 0.5, qPrintable(QString::number(loudest)));
}

// Each row has the samples to record, a decoder pace and the expected transcript.
void VoiceTranscriberTest::stopAtOnceKeepsEveryWord_data()
{
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<QByteArray>("decoderPace"); // a fraction of real time; empty: as fast as it goes
    QTest::addColumn<QString>("expected");       // empty: what the decoder makes of the whole recording

    // The decoder slowed to half real time (a busy machine) is far behind when the stop comes.
    QTest::newRow("a sentence, decoder at half real time")
        << RecordedSpeech::samplesOf(QStringLiteral("goforward.raw")) << QByteArray("0.5")
        << QStringLiteral("go forward ten meters");
    // About 50 s of read speech, captured at once: longer than any segment the recogniser was
    // once cut into, and decoded well after the stop.
    QTest::newRow("a long reading") << RecordedSpeech::reading() + RecordedSpeech::reading() << QByteArray()
                                    << QString();
}

// With no expected text, the reference comes from one on-device session given the whole file. The
// file is fed in 1024-frame blocks, audio is ended, and the test waits for the final result.
void VoiceTranscriberTest::stopAtOnceKeepsEveryWord()
{
    QFETCH(QByteArray, samples);
    QFETCH(QByteArray, decoderPace);
    QFETCH(QString, expected);
    const QString path = writeRecording(QStringLiteral("speech.wav"), samples);
    if (expected.isEmpty()) {
        // The reference: the same decoder given the whole recording at once.
        auto recognizer = SpeechRecognizer::createOnDevice();
        QVERIFY(recognizer);
        std::optional<QString> whole;
        // Keeps only the final result. A final result without text counts as empty. whole is
        // captured by reference, and the wait below keeps it in scope until the result arrives.
        auto session = recognizer->startSession(this, [&whole](const SpeechRecognitionUpdate &update) {
            if (update.isFinal)
                whole = update.text.value_or(QString());
        });
        const auto audio = WavFileInput::read(path);
        QVERIFY(audio);
        // Block size in bytes for the file's format, for example 2048 bytes for 16-bit mono. The
        // last mid is shorter when the data does not fill a block.
        const qint64 blockBytes = audio->format.bytesForFrames(1024);
        for (qint64 offset = 0; offset < audio->data.size(); offset += blockBytes)
            session->appendAudio(AudioBuffer{audio->format, audio->data.mid(offset, blockBytes)});
        session->endAudio();
        QTRY_VERIFY_WITH_TIMEOUT(whole.has_value(), decodeTimeout);
        expected = *whole;
        QVERIFY2(wordCount(expected) > 120, qPrintable(expected)); // 142 words are read
    }

    // Unset right after startRecording, so only this transcriber's start sees the pace.
    qputenv(SpeechRecognizer::testDecoderPaceVariable, decoderPace);
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QSignalSpy levels(&transcriber, &VoicePromptTranscriber::audioLevelSample);
    transcriber.startRecording();
    qunsetenv(SpeechRecognizer::testDecoderPaceVariable);
    // Stopped as soon as the last block has been captured, long before it has been decoded.
    const qsizetype blocks = (samples.size() / 2 + 1023) / 1024;
    QTRY_COMPARE_WITH_TIMEOUT(levels.size(), blocks, decodeTimeout);
    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, decodeTimeout);
    QCOMPARE(outcome->error, std::nullopt);
    // The final pass decodes the whole utterance as a new decoder would, whatever the decoder
    // did before (the reference utterance, the live pass however far it got).
    QCOMPARE(outcome->transcript, expected);
    QVERIFY(!transcriber.isCapturing());
}

void VoiceTranscriberTest::silenceTranscribesToNothing()
{
    // All-zero samples, so the first level must be exactly 0 and the stop must end in
    // EmptyTranscription.
    const QString path = writeRecording(QStringLiteral("silence.wav"), QByteArray(16000 * 2, '\0'));
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QSignalSpy levels(&transcriber, &VoicePromptTranscriber::audioLevelSample);
    transcriber.startRecording();
    QTRY_VERIFY(!levels.isEmpty());
    QCOMPARE(levels.first().at(0).value<AudioLevelSample>().amplitude, 0.0);

    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, decodeTimeout);
    QCOMPARE(outcome->error, VoicePromptDraftError::Kind::EmptyTranscription);
}

void VoiceTranscriberTest::audioTheDecoderCannotTakeSaysWhy()
{
    // What a recorder makes by default, which the input hands on as it is.
    QByteArray stereo;
    const QByteArray mono = RecordedSpeech::samplesOf(QStringLiteral("goforward.raw"));
    // Copies each 2-byte sample into both channels. at + 1 < size drops a trailing odd byte.
    for (qsizetype at = 0; at + 1 < mono.size(); at += 2)
        stereo += mono.mid(at, 2) + mono.mid(at, 2);
    const QString path = m_folder.filePath(QStringLiteral("stereo.wav"));
    // Labelled 44100 Hz stereo, so the format does not match the decoder's, which the error
    // message names.
    QVERIFY(RecordedSpeech::writeWav(path, stereo, 44100, 2));
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QSignalSpy levels(&transcriber, &VoicePromptTranscriber::audioLevelSample);
    transcriber.startRecording();
    // More than ten level samples show that capture runs normally. The format problem surfaces
    // only at the stop.
    QTRY_VERIFY_WITH_TIMEOUT(levels.size() > 10, decodeTimeout);
    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, decodeTimeout);
    QCOMPARE(outcome->error, VoicePromptDraftError::Kind::RecordingFailed);
    QCOMPARE(outcome->errorMessage,
             QStringLiteral("The audio input delivers 44100 Hz stereo 16-bit audio; speech is "
                            "decoded from 16 kHz mono 16-bit audio only."));
}

void VoiceTranscriberTest::cancelEndsAWaitingStop()
{
    const QString path =
        writeRecording(QStringLiteral("something.wav"), RecordedSpeech::samplesOf(QStringLiteral("something.raw")));
    // RealTime pace keeps the capture going, so the stop is still waiting when cancel arrives.
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::RealTime));
    transcriber.startRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!transcriber.latestTranscript().isEmpty(), decodeTimeout);

    const auto outcome = watch(transcriber.stopRecording(), this);
    // cancel ends the waiting stop with Cancelled, clears the transcript and stops the capture.
    transcriber.cancel();
    QTRY_VERIFY(outcome->finished);
    QCOMPARE(outcome->error, VoicePromptDraftError::Kind::Cancelled);
    QCOMPARE(transcriber.latestTranscript(), QString());
    QVERIFY(!transcriber.isCapturing());

    // A second dictation starts from nothing.
    transcriber.startRecording();
    // Right after a new start the transcript is empty, with nothing carried over from the
    // cancelled dictation.
    QCOMPARE(transcriber.latestTranscript(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!transcriber.latestTranscript().isEmpty(), decodeTimeout);
    transcriber.cancel();
}

void VoiceTranscriberTest::stopWithoutCaptureIsCancelled()
{
    // Stopping without a start ends in Cancelled. No start is attempted, so the missing file plays
    // no part.
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(m_folder.filePath(QStringLiteral("none.wav"))));
    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY(outcome->finished);
    QCOMPARE(outcome->error, VoicePromptDraftError::Kind::Cancelled);
}

void VoiceTranscriberTest::finalResultReplacesTheSegmentKeptAtTheStop()
{
    // A final result during capture starts a new segment. That segment's partial text is kept at
    // the stop, and its later final result replaces the kept words.
    const QString path = writeRecording(QStringLiteral("short.wav"), QByteArray(3200, '\0'));
    QList<std::shared_ptr<ScriptedRecognizer::Session>> sessions;
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path),
                                       [&sessions] { return std::make_unique<ScriptedRecognizer>(&sessions); });
    transcriber.startRecording();
    QCOMPARE(sessions.size(), 1);
    // Results are given as text, an is-final flag and an error.
    sessions[0]->handler({QStringLiteral("open the"), true, std::nullopt});
    QCOMPARE(sessions.size(), 2); // a final result during capture starts the next segment
    sessions[1]->handler({QStringLiteral("settings page in the brow"), false, std::nullopt});

    const auto outcome = watch(transcriber.stopRecording(), this);
    QVERIFY(sessions[1]->ended);
    // The finished segment and the current partial are joined with one space.
    QCOMPARE(transcriber.latestTranscript(), QStringLiteral("open the settings page in the brow"));
    // Partial and final results of the stopped segment arrive after the stop kept its words.
    sessions[1]->handler({QStringLiteral("settings page in the browser"), false, std::nullopt});
    sessions[1]->handler({QStringLiteral("settings page in the browser."), true, std::nullopt});
    QTRY_VERIFY(outcome->finished);
    QCOMPARE(outcome->transcript, QStringLiteral("open the settings page in the browser."));
    // After its final result arrives, the stopped segment's session is cancelled.
    QVERIFY(sessions[1]->cancelled);
}

void VoiceTranscriberTest::segmentsAreJoinedIntoOneTranscript()
{
    const QString path = writeRecording(QStringLiteral("segments.wav"), QByteArray(3200, '\0'));
    QList<std::shared_ptr<ScriptedRecognizer::Session>> sessions;
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path),
                                       [&sessions] { return std::make_unique<ScriptedRecognizer>(&sessions); });
    transcriber.startRecording();
    const auto first = sessions.last();
    // first stays bound to the replaced session, so its later result tests that a replaced segment
    // is ignored.
    first->handler({QStringLiteral("open the"), true, std::nullopt}); // a final result: a new segment takes the audio
    QCOMPARE(sessions.size(), 2);
    first->handler({QStringLiteral("late words"), true, std::nullopt});         // a replaced segment is not heard
    sessions.last()->handler({QStringLiteral("open the"), true, std::nullopt}); // the same words again count once
    // A final result of only whitespace adds no words and no extra space to the transcript.
    sessions.last()->handler({QStringLiteral("  \n "), true, std::nullopt});
    sessions.last()->handler({QStringLiteral("settings page"), false, std::nullopt});
    QCOMPARE(transcriber.latestTranscript(), QStringLiteral("open the settings page"));
    // A recognition error while capturing is not reported: the words stay, a new segment starts.
    const qsizetype before = sessions.size();
    sessions.last()->handler({std::nullopt, false, QStringLiteral("decoder hiccup")});
    QCOMPARE(sessions.size(), before + 1);
    QCOMPARE(transcriber.latestTranscript(), QStringLiteral("open the settings page"));
    // Nothing ends a segment for time: the stop waits for the recogniser's final result.
    const auto outcome = watch(transcriber.stopRecording(), this);
    QVERIFY(sessions.last()->ended);
    // Processes pending events once. Any completion queued by the stop would have run, so an
    // unfinished outcome shows the stop is waiting for the final result.
    QTest::qWait(0);
    QVERIFY(!outcome->finished);
    sessions.last()->handler({QStringLiteral("in the browser"), true, std::nullopt});
    QTRY_VERIFY(outcome->finished);
    QCOMPARE(outcome->transcript, QStringLiteral("open the settings page in the browser"));
}

// Inputs that cannot be read as a recording: nothing at the path, a folder, a FIFO with no writer,
// and a link to /dev/zero, which yields zero bytes without end.
void VoiceTranscriberTest::unreadableInputFailsTheStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("a folder") << QStringLiteral("folder");
    // Neither may hold the capture (nor the main thread waiting for it to open).
    QTest::newRow("a FIFO") << QStringLiteral("fifo");
    QTest::newRow("a link to /dev/zero") << QStringLiteral("zero");
}

// Each row expects startRecording to throw RecordingFailed with a fixed message synchronously and
// leave capture off. The "missing" row then checks that a factory giving no recognizer fails with
// SpeechRecognitionUnavailable, not with the missing file's error. The input's name is still known
// after the failed start.
void VoiceTranscriberTest::unreadableInputFailsTheStart()
{
    QFETCH(QString, kind);
    const QString path = m_folder.filePath(kind + QStringLiteral(".wav"));
    // Clears anything of that name in the folder the rows share, so each row creates exactly its
    // own kind of path.
    QFile::remove(path);
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkpath(path));
    if (kind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == QStringLiteral("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path));
    try {
        transcriber.startRecording();
        // Reached only if the start returned normally, which counts as a failure.
        QFAIL("the start succeeded");
    } catch (const VoicePromptDraftError &error) {
        QCOMPARE(error.kind(), VoicePromptDraftError::Kind::RecordingFailed);
        QCOMPARE(error.message(), QStringLiteral("Could not start microphone capture."));
    }
    QVERIFY(!transcriber.isCapturing());
    if (kind != QStringLiteral("missing"))
        return;

    VoicePromptTranscriber withoutModel(
        std::make_shared<WavFileInput>(m_folder.filePath(QStringLiteral("missing.wav"))),
        [] { return std::unique_ptr<SpeechRecognizer>(); });
    try {
        withoutModel.startRecording();
        QFAIL("the start succeeded");
    } catch (const VoicePromptDraftError &error) {
        QCOMPARE(error.kind(), VoicePromptDraftError::Kind::SpeechRecognitionUnavailable);
    }
    QCOMPARE(withoutModel.currentInputSourceName(), QStringLiteral("missing.wav"));
}

QTEST_GUILESS_MAIN(VoiceTranscriberTest)
#include "tst_voicetranscriber.moc"
