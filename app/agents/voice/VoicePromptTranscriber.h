// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioInput.h"
#include "platform/audio/AudioLevelMeter.h"
#include "platform/speech/SpeechRecognizer.h"

#include "lumora/Async.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumora {

// Captures dictation and transcribes it on this computer. Recognition runs in one segment
// per utterance (a new one after a final result or a recognition error during capture), and
// the segments' texts are joined into one transcript. A stop waits for the recogniser's
// final result, which covers every block captured before the stop however far behind the
// decoder is on a busy machine: the decoder is local and always answers, so nothing
// captured is given up for time (cancel() ends the wait). Main thread only; audio is read
// on the capture's own thread and decoded on the recogniser's.
class VoicePromptTranscriber final : public QObject {
    Q_OBJECT
public:
    using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;

    // The recogniser is made afresh at each start; nothing from the factory means recognition
    // is unavailable.
    explicit VoicePromptTranscriber(std::shared_ptr<AudioInput> input,
                                    RecognizerFactory makeRecognizer = &SpeechRecognizer::createOnDevice,
                                    QObject *parent = nullptr);
    // Stops any capture (the capture thread must not outlive the transcriber).
    ~VoicePromptTranscriber() override;

    // Starts capturing and recognising; throws VoicePromptDraftError
    // (SpeechRecognitionUnavailable, RecordingFailed "Could not start microphone capture.").
    void startRecording();
    // Ends the capture and resolves with the transcript once every captured block has been
    // decoded, or fails with VoicePromptDraftError: Cancelled (nothing capturing, already
    // stopping, or cancel() meanwhile), RecordingFailed (a recognition error and no text, for
    // example audio in a format the recogniser cannot take), EmptyTranscription (no words).
    QFuture<QString> stopRecording();
    // Ends everything and forgets the texts; a waiting stop fails with Cancelled.
    void cancel();

    // The input's name, updated at each start; "Microphone" until then.
    QString currentInputSourceName() const { return m_currentInputSourceName; }
    // Everything recognised so far in this capture, segments joined by single spaces.
    QString latestTranscript() const { return m_latestTranscript; }
    bool isCapturing() const { return m_capture != nullptr; }

Q_SIGNALS:
    // One per captured block while capturing; none once a stop has begun.
    void audioLevelSample(const lumora::AudioLevelSample &sample);

private:
    // The capture thread finds the open segment's session here.
    struct SessionSlot {
        std::mutex lock;
        std::shared_ptr<SpeechRecognitionSession> session;
    };

    void startRecognitionSegment();
    void finalizeCurrentSegment();
    void updateLatestTranscript();
    void handleRecognitionUpdate(const QUuid &segment, const SpeechRecognitionUpdate &update);
    void completeStop(const QString &transcript);
    void failStop(const std::exception_ptr &error);
    // The stop's outcome once the recogniser has said its last: the transcript, or why there
    // is none.
    void settleStop();
    // Steps shared by completing and cancelling: everything running is stopped and dropped.
    void tearDown();
    // Leaves the open session without audio from the capture thread; the session itself stays.
    void detachSessionFromCapture();

    std::shared_ptr<AudioInput> m_input;
    RecognizerFactory m_makeRecognizer;
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::shared_ptr<SpeechRecognitionSession> m_session;
    const std::shared_ptr<SessionSlot> m_sessionSlot = std::make_shared<SessionSlot>();
    QUuid m_segmentID = QUuid::createUuid();
    QStringList m_completedSegments;
    QString m_currentSegment;
    QString m_latestTranscript;
    // The last recognition error of this capture: the reason given when no words came.
    std::optional<QString> m_recognitionError;
    // While stopping: the index of the completed segment that the stop made from the open
    // segment, so that later results of that segment replace it instead of repeating it.
    qsizetype m_stopSegmentIndex = -1;
    std::optional<async::Promise<QString>> m_pendingStop;
    bool m_isStopping = false;
    QString m_currentInputSourceName = QStringLiteral("Microphone");
};

} // namespace lumora

Q_DECLARE_METATYPE(lumora::AudioLevelSample)
