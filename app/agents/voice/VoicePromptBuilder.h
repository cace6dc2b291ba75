// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskPreset.h"
#include "agents/voice/PromptRewriteService.h"
#include "agents/voice/VoicePromptTranscriber.h"

#include <QFuture>
#include <QObject>

#include <optional>
#include <utility>

namespace lumora {

// The dictation of one composer: idle → recording → processing (transcribing, then drafting)
// → idle. It captures and transcribes the speech (VoicePromptTranscriber) and has the
// transcript rewritten into a prompt draft (PromptRewriteService). Main thread only. The
// owner cancels it before letting it go.
class VoicePromptBuilder final : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Recording, Processing };
    Q_ENUM(State)
    enum class ProcessingPhase { Transcribing, Drafting };
    Q_ENUM(ProcessingPhase)

    explicit VoicePromptBuilder(
        std::shared_ptr<AudioInput> input = AudioInput::system(),
        VoicePromptTranscriber::RecognizerFactory makeRecognizer = &SpeechRecognizer::createOnDevice,
        QObject *parent = nullptr);
    ~VoicePromptBuilder() override;

    State state() const { return m_state; }
    std::optional<ProcessingPhase> processingPhase() const { return m_processingPhase; }
    VoicePromptTranscriber &transcriber() { return m_transcriber; }
    const VoicePromptTranscriber &transcriber() const { return m_transcriber; }

    // Idle only (otherwise it resolves at once, doing nothing): asks for access and starts
    // capturing. Fails with VoicePromptDraftError, leaving the builder idle.
    QFuture<void> startRecording();
    // Recording only (otherwise it fails with Cancelled): stops, transcribes and drafts. The
    // builder stays processing, after success and failure alike, until finishProcessing() or
    // cancel().
    QFuture<QString> stopRecordingAndBuildPrompt(const QString &workingDirectory,
                                                 const std::optional<QuickTaskPreset> &preferredPreset);
    // Drafting only: stops the rewrite, and the draft is the transcript as dictated.
    void stopDrafting();
    bool isDrafting() const { return m_state == State::Processing && m_processingPhase == ProcessingPhase::Drafting; }
    // Processing only: back to idle once the draft was used or the failure shown.
    void finishProcessing();
    // Stops capture, a waiting stop and a running rewrite, and returns to idle.
    void cancel();

    // The backend and preset a rewrite runs with: the selected backend; the preferred preset
    // when it can run with that backend's models, else the stored voice-rewrite preset when it
    // can, else an empty preset (which the rewrite refuses).
    static std::pair<QuickTaskCLIBackend, QuickTaskPreset>
    preferredPromptRewritePreset(const std::optional<QuickTaskPreset> &preferredPreset);

Q_SIGNALS:
    void stateChanged(lumora::VoicePromptBuilder::State state);
    void processingPhaseChanged(std::optional<lumora::VoicePromptBuilder::ProcessingPhase> phase);
    // The transcriber's level samples while capturing.
    void audioLevelSample(const lumora::AudioLevelSample &sample);

private:
    void setState(State state);
    void setProcessingPhase(std::optional<ProcessingPhase> phase);

    State m_state = State::Idle;
    std::optional<ProcessingPhase> m_processingPhase;
    quint64 m_dictation = 0; // changes at each cancel
    std::shared_ptr<AudioInput> m_input;
    VoicePromptTranscriber m_transcriber;
    PromptRewriteService m_rewriter;
};

} // namespace lumora
