// SPDX-License-Identifier: MIT
#include "RecordedSpeech.h"

#include "agents/voice/VoicePromptDraftError.h"
#include "agents/voice/VoicePromptTranscriber.h"

#include "platform/audio/WavFileInput.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

namespace {

// Decoding is slow on a loaded machine (several times real time): conditions wait long.
constexpr int decodeTimeout = 240000;

// Results as a recogniser scripted by the test reports them, for the orderings recorded
// speech cannot force (a final result that differs from the last partial one).
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    struct Session final : SpeechRecognitionSession {
        void appendAudio(const AudioBuffer &) override {}
        void endAudio() override { ended = true; }
        void cancel() override { cancelled = true; }
        UpdateHandler handler;
        bool ended = false;
        bool cancelled = false;
    };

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

struct StopOutcome {
    bool finished = false;
    QString transcript;
    std::optional<VoicePromptDraftError::Kind> error;
};

std::shared_ptr<StopOutcome> watch(QFuture<QString> future, QObject *context)
{
    auto outcome = std::make_shared<StopOutcome>();
    future
        .then(context,
              [outcome](const QString &transcript) {
                  outcome->transcript = transcript;
                  outcome->finished = true;
              })
        .onFailed(context, [outcome](const VoicePromptDraftError &error) {
            outcome->error = error.kind();
            outcome->finished = true;
        });
    return outcome;
}

qsizetype wordCount(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

} // namespace

class VoiceTranscriberTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void transcribesRecordedSpeechWithLevels();
    void stopSettlesForTheTextSoFarWithoutAFinalResult();
    void silenceTranscribesToNothing();
    void cancelEndsAWaitingStop();
    void stopWithoutCaptureIsCancelled();
    void finalResultReplacesTheSegmentKeptAtTheStop();
    void segmentsAreJoinedIntoOneTranscript();
    void unreadableInputFailsTheStart();

private:
    QString writeRecording(const QString &name, const QByteArray &samples);

    QTemporaryDir m_folder;
};

void VoiceTranscriberTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY2(QFile::exists(RecordedSpeech::dataFolder + QStringLiteral("/goforward.raw")),
             "the recorded speech of pocketsphinx-testdata is missing (scripts/setup installs it)");
}

QString VoiceTranscriberTest::writeRecording(const QString &name, const QByteArray &samples)
{
    const QString path = m_folder.filePath(name);
    if (!RecordedSpeech::writeWav(path, samples))
        return {};
    return path;
}

void VoiceTranscriberTest::transcribesRecordedSpeechWithLevels()
{
    const QString path = writeRecording(QStringLiteral("goforward.wav"), RecordedSpeech::samplesOf(QStringLiteral("goforward.raw")));
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QSignalSpy levels(&transcriber, &VoicePromptTranscriber::audioLevelSample);
    transcriber.startRecording();
    QCOMPARE(transcriber.currentInputSourceName(), QStringLiteral("goforward.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(transcriber.latestTranscript(), QStringLiteral("go forward ten meters"), decodeTimeout);

    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, decodeTimeout);
    QCOMPARE(outcome->error, std::nullopt);
    QCOMPARE(outcome->transcript, QStringLiteral("go forward ten meters"));
    QVERIFY(!transcriber.isCapturing());

    // One sample per block of 1024 frames (the last one shorter), loud where the speaker talks.
    QVERIFY(levels.size() >= 40);
    double loudest = 0;
    for (const auto &arguments : levels) {
        const auto sample = arguments.at(0).value<AudioLevelSample>();
        QVERIFY(sample.amplitude >= 0 && sample.amplitude <= 1);
        QVERIFY(sample.duration > 0 && sample.duration <= 1024.0 / 16000.0);
        loudest = std::max(loudest, sample.amplitude);
    }
    QVERIFY2(loudest > 0.5, qPrintable(QString::number(loudest)));
}

void VoiceTranscriberTest::stopSettlesForTheTextSoFarWithoutAFinalResult()
{
    // About 75 s of read speech, captured at once: its final result needs far longer than
    // the 1.5 s the stop waits, so the stop settles for the words decoded so far.
    QByteArray samples;
    for (int round = 0; round < 3; ++round) {
        for (const char *name : {"0870", "0880", "0890", "0920", "0930"})
            samples += RecordedSpeech::samplesOf(QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-%1.wav")
                                                     .arg(QLatin1String(name)));
    }
    const QString path = writeRecording(QStringLiteral("reading.wav"), samples);
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    transcriber.startRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!transcriber.latestTranscript().isEmpty(), decodeTimeout);

    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, decodeTimeout);
    QCOMPARE(outcome->error, std::nullopt);
    QVERIFY(!outcome->transcript.isEmpty());
    // The whole reading is some 270 words.
    QVERIFY2(wordCount(outcome->transcript) < 135, qPrintable(outcome->transcript));
    QVERIFY(!transcriber.isCapturing());
}

void VoiceTranscriberTest::silenceTranscribesToNothing()
{
    const QString path = writeRecording(QStringLiteral("silence.wav"), QByteArray(16000 * 2, '\0'));
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::AsFastAsPossible));
    QSignalSpy levels(&transcriber, &VoicePromptTranscriber::audioLevelSample);
    transcriber.startRecording();
    QTRY_VERIFY(!levels.isEmpty());
    QCOMPARE(levels.first().at(0).value<AudioLevelSample>().amplitude, 0.0);

    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, decodeTimeout);
    // Either the recogniser's empty final result or, when it is late, the fallback's error.
    if (outcome->error)
        QCOMPARE(*outcome->error, VoicePromptDraftError::Kind::EmptyTranscription);
    else
        QCOMPARE(outcome->transcript.trimmed(), QString());
}

void VoiceTranscriberTest::cancelEndsAWaitingStop()
{
    const QString path = writeRecording(QStringLiteral("something.wav"), RecordedSpeech::samplesOf(QStringLiteral("something.raw")));
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, WavFileInput::Pace::RealTime));
    transcriber.startRecording();
    QTRY_VERIFY_WITH_TIMEOUT(!transcriber.latestTranscript().isEmpty(), decodeTimeout);

    const auto outcome = watch(transcriber.stopRecording(), this);
    transcriber.cancel();
    QTRY_VERIFY(outcome->finished);
    QCOMPARE(outcome->error, VoicePromptDraftError::Kind::Cancelled);
    QCOMPARE(transcriber.latestTranscript(), QString());
    QVERIFY(!transcriber.isCapturing());

    // A second dictation starts from nothing.
    transcriber.startRecording();
    QCOMPARE(transcriber.latestTranscript(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!transcriber.latestTranscript().isEmpty(), decodeTimeout);
    transcriber.cancel();
}

void VoiceTranscriberTest::stopWithoutCaptureIsCancelled()
{
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(m_folder.filePath(QStringLiteral("none.wav"))));
    const auto outcome = watch(transcriber.stopRecording(), this);
    QTRY_VERIFY(outcome->finished);
    QCOMPARE(outcome->error, VoicePromptDraftError::Kind::Cancelled);
}

void VoiceTranscriberTest::finalResultReplacesTheSegmentKeptAtTheStop()
{
    const QString path = writeRecording(QStringLiteral("short.wav"), QByteArray(3200, '\0'));
    QList<std::shared_ptr<ScriptedRecognizer::Session>> sessions;
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path), [&sessions] {
        return std::make_unique<ScriptedRecognizer>(&sessions);
    });
    transcriber.startRecording();
    QCOMPARE(sessions.size(), 1);
    sessions[0]->handler({QStringLiteral("open the"), true, std::nullopt});
    QCOMPARE(sessions.size(), 2); // a final result during capture starts the next segment
    sessions[1]->handler({QStringLiteral("settings page in the brow"), false, std::nullopt});

    const auto outcome = watch(transcriber.stopRecording(), this);
    QVERIFY(sessions[1]->ended);
    QCOMPARE(transcriber.latestTranscript(), QStringLiteral("open the settings page in the brow"));
    // Partial and final results of the stopped segment arrive after the stop kept its words.
    sessions[1]->handler({QStringLiteral("settings page in the browser"), false, std::nullopt});
    sessions[1]->handler({QStringLiteral("settings page in the browser."), true, std::nullopt});
    QTRY_VERIFY(outcome->finished);
    QCOMPARE(outcome->transcript, QStringLiteral("open the settings page in the browser."));
    QVERIFY(sessions[1]->cancelled);
}

void VoiceTranscriberTest::segmentsAreJoinedIntoOneTranscript()
{
    const QString path = writeRecording(QStringLiteral("segments.wav"), QByteArray(3200, '\0'));
    QList<std::shared_ptr<ScriptedRecognizer::Session>> sessions;
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path), [&sessions] {
        return std::make_unique<ScriptedRecognizer>(&sessions);
    });
    transcriber.setSegmentDurationForTesting(std::chrono::milliseconds(100));
    // Each step speaks into the segment open now, then waits for the next one to start.
    const auto nextSegment = [&sessions] {
        const qsizetype count = sessions.size();
        QTRY_VERIFY(sessions.size() > count);
    };
    transcriber.startRecording();
    const auto first = sessions.last();
    first->handler({QStringLiteral("open the"), false, std::nullopt});
    nextSegment(); // the segment's time ran out: a new one takes the audio
    QVERIFY(first->ended && first->cancelled);
    first->handler({QStringLiteral("late words"), true, std::nullopt}); // a replaced segment is not heard
    sessions.last()->handler({QStringLiteral("open the"), false, std::nullopt}); // the same words again count once
    nextSegment();
    sessions.last()->handler({QStringLiteral("  \n "), false, std::nullopt});
    nextSegment();
    sessions.last()->handler({QStringLiteral("settings page"), false, std::nullopt});
    QCOMPARE(transcriber.latestTranscript(), QStringLiteral("open the settings page"));
    // A recognition error while capturing is not reported: the words stay, a new segment starts.
    const qsizetype before = sessions.size();
    sessions.last()->handler({std::nullopt, false, QStringLiteral("decoder hiccup")});
    QCOMPARE(sessions.size(), before + 1);
    QCOMPARE(transcriber.latestTranscript(), QStringLiteral("open the settings page"));
    transcriber.cancel();
}

void VoiceTranscriberTest::unreadableInputFailsTheStart()
{
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(m_folder.filePath(QStringLiteral("missing.wav"))));
    try {
        transcriber.startRecording();
        QFAIL("the start succeeded");
    } catch (const VoicePromptDraftError &error) {
        QCOMPARE(error.kind(), VoicePromptDraftError::Kind::RecordingFailed);
        QCOMPARE(error.message(), QStringLiteral("Could not start microphone capture."));
    }
    QVERIFY(!transcriber.isCapturing());

    VoicePromptTranscriber withoutModel(std::make_shared<WavFileInput>(m_folder.filePath(QStringLiteral("missing.wav"))),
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
