// SPDX-License-Identifier: MIT
#include "agents/voice/VoicePromptBuilder.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskError.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/voice/VoicePromptDraftError.h"
#include "agents/voice/VoicePromptInputSource.h"

#include "lumora/Async.h"

namespace lumora {

namespace {

// Drafting errors pass unchanged, and so do the program errors of the rewrite (not found,
// version check, refused preset); anything else becomes a recording failure with its text.
std::exception_ptr asDraftError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VoicePromptDraftError &) {
        return error;
    } catch (const QuickTaskError &) {
        return error;
    } catch (...) {
        return std::make_exception_ptr(VoicePromptDraftError::recordingFailed(errorDescription(error)));
    }
}

// Once there is a transcript nothing may lose it: every failure of the rewrite (no model, the
// program missing or failing its version check, the run failing) becomes a rewrite failure
// that carries the transcript, which the composer inserts while it says why. Only a
// cancellation stays what it is.
std::exception_ptr keepingTranscript(const std::exception_ptr &error, const QString &transcript)
{
    try {
        std::rethrow_exception(error);
    } catch (const VoicePromptDraftError &draftError) {
        if (draftError.kind() == VoicePromptDraftError::Kind::Cancelled
            || draftError.kind() == VoicePromptDraftError::Kind::PromptRewriteFailed)
            return error;
        return std::make_exception_ptr(VoicePromptDraftError::promptRewriteFailed(transcript, draftError.message()));
    } catch (...) {
        return std::make_exception_ptr(VoicePromptDraftError::promptRewriteFailed(transcript, errorDescription(error)));
    }
}

} // namespace

VoicePromptBuilder::VoicePromptBuilder(std::shared_ptr<AudioInput> input,
                                       VoicePromptTranscriber::RecognizerFactory makeRecognizer, QObject *parent)
    : QObject(parent), m_input(input), m_transcriber(std::move(input), std::move(makeRecognizer))
{
    connect(&m_transcriber, &VoicePromptTranscriber::audioLevelSample, this, &VoicePromptBuilder::audioLevelSample);
}

VoicePromptBuilder::~VoicePromptBuilder() = default;

QFuture<void> VoicePromptBuilder::startRecording()
{
    if (m_state != State::Idle)
        return async::ready();
    // Neither access request waits on this desktop: recognition is offline, and microphone
    // access means there is an input.
    if (!VoicePromptAuthorization::requestSpeechRecognitionAccessIfNeeded())
        return async::failed<void>(VoicePromptDraftError::speechRecognitionPermissionDenied());
    if (!VoicePromptAuthorization::requestMicrophoneAccessIfNeeded(*m_input))
        return async::failed<void>(VoicePromptDraftError::microphonePermissionDenied());
    try {
        m_transcriber.startRecording();
    } catch (...) {
        return async::failed<void>(asDraftError(std::current_exception()));
    }
    setProcessingPhase(std::nullopt);
    setState(State::Recording);
    return async::ready();
}

QFuture<QString> VoicePromptBuilder::stopRecordingAndBuildPrompt(const QString &workingDirectory,
                                                                 const std::optional<QuickTaskPreset> &preferredPreset)
{
    if (m_state != State::Recording)
        return async::failed<QString>(VoicePromptDraftError::cancelled());
    setProcessingPhase(ProcessingPhase::Transcribing);
    setState(State::Processing);

    async::Promise<QString> draft;
    const quint64 dictation = m_dictation;
    async::whenFinished(m_transcriber.stopRecording(), this,
                        [this, workingDirectory, preferredPreset, draft, dictation](QFuture<QString> stopped) mutable {
        QString transcript;
        try {
            transcript = stopped.result().trimmed();
        } catch (...) {
            draft.fail(asDraftError(std::current_exception()));
            return;
        }
        // A cancel between the transcript and this step must not start a rewrite.
        if (dictation != m_dictation) {
            draft.fail(VoicePromptDraftError::cancelled());
            return;
        }
        if (transcript.isEmpty()) {
            draft.fail(VoicePromptDraftError::emptyTranscription());
            return;
        }
        const auto [backend, preset] = preferredPromptRewritePreset(preferredPreset);
        setProcessingPhase(ProcessingPhase::Drafting);
        async::whenFinished(m_rewriter.rewritePrompt(transcript, workingDirectory, preset, backend), this,
                            [draft, transcript](QFuture<QString> rewritten) mutable {
            try {
                draft.resolve(rewritten.result().trimmed());
            } catch (...) {
                draft.fail(keepingTranscript(std::current_exception(), transcript));
            }
        });
    });
    return draft.future();
}

void VoicePromptBuilder::stopDrafting()
{
    if (isDrafting())
        m_rewriter.useTranscript();
}

void VoicePromptBuilder::finishProcessing()
{
    if (m_state != State::Processing)
        return;
    setProcessingPhase(std::nullopt);
    setState(State::Idle);
}

void VoicePromptBuilder::cancel()
{
    ++m_dictation;
    m_transcriber.cancel();
    m_rewriter.cancel();
    setProcessingPhase(std::nullopt);
    setState(State::Idle);
}

std::pair<QuickTaskCLIBackend, QuickTaskPreset>
VoicePromptBuilder::preferredPromptRewritePreset(const std::optional<QuickTaskPreset> &preferredPreset)
{
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const auto models = QuickTaskModelCatalog::availableModels(backend);
    if (preferredPreset && preferredPreset->isAvailable(models, backend))
        return {backend, *preferredPreset};
    const QuickTaskPreset stored = AppSettings::voicePromptRewritePreset();
    if (stored.isAvailable(models, backend))
        return {backend, stored};
    return {backend, QuickTaskPreset{}};
}

void VoicePromptBuilder::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void VoicePromptBuilder::setProcessingPhase(std::optional<ProcessingPhase> phase)
{
    if (m_processingPhase == phase)
        return;
    m_processingPhase = phase;
    Q_EMIT processingPhaseChanged(phase);
}

} // namespace lumora
