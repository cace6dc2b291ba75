// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioInput.h"
#include "platform/audio/AudioLevelMeter.h"
#include "platform/speech/SpeechRecognizer.h"

#include "lumora/Async.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumora {

// Captures dictation and transcribes it on this computer. Recognition runs in segments that
// are replaced every 25 seconds (and after each final result), and their texts are joined
// into one transcript. A stop waits for the recogniser's final result, at most 1.5 s, and
// then settles for the text recognised so far. Main thread only; audio is read on the
// capture's own thread and decoded on the recogniser's.
class VoicePromptTranscriber final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds segmentDuration{25000};
    static constexpr std::chrono::milliseconds stopFallbackDelay{1500};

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
    // Ends the capture and resolves with the transcript, or fails with VoicePromptDraftError:
    // Cancelled (nothing capturing, already stopping, or cancel() meanwhile), RecordingFailed
    // (a recognition error before any text), EmptyTranscription (nothing by the fallback).
    QFuture<QString> stopRecording();
    // Ends everything and forgets the texts; a waiting stop fails with Cancelled.
    void cancel();

    // The input's name, updated at each start; "Microphone" until then.
    QString currentInputSourceName() const { return m_currentInputSourceName; }
    // Everything recognised so far in this capture, segments joined by single spaces.
    QString latestTranscript() const { return m_latestTranscript; }
    bool isCapturing() const { return m_capture != nullptr; }

    // Segments shorter than segmentDuration, so that tests can show the joining.
    void setSegmentDurationForTesting(std::chrono::milliseconds duration) { m_rotationTimer.setInterval(duration); }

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
    void completeStopIfNeededWithFallback();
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
    QTimer m_rotationTimer;
    QTimer m_stopFallbackTimer;
    QStringList m_completedSegments;
    QString m_currentSegment;
    QString m_latestTranscript;
    // While stopping: the index of the completed segment that the stop made from the open
    // segment, so that later results of that segment replace it instead of repeating it.
    qsizetype m_stopSegmentIndex = -1;
    std::optional<async::Promise<QString>> m_pendingStop;
    bool m_isStopping = false;
    QString m_currentInputSourceName = QStringLiteral("Microphone");
};

} // namespace lumora

Q_DECLARE_METATYPE(lumora::AudioLevelSample)
