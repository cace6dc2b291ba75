// SPDX-License-Identifier: MIT
#include "agents/voice/VoicePromptDraftError.h"

namespace lumora {

// The message becomes the base Error's text. Only promptRewriteFailed passes a transcript; every
// other kind keeps it empty.
VoicePromptDraftError::VoicePromptDraftError(Kind kind, const QString &message, QString transcript)
    : Error(message), m_kind(kind), m_transcript(std::move(transcript))
{
}

VoicePromptDraftError VoicePromptDraftError::recordingFailed(const QString &message)
{
    // The braces call the private constructor, which these static members may reach.
    return {Kind::RecordingFailed, message};
}

VoicePromptDraftError VoicePromptDraftError::promptRewriteFailed(const QString &transcript, const QString &detail)
{
    // The factory takes the transcript first, the constructor the detail first.
    return {Kind::PromptRewriteFailed, detail, transcript};
}

VoicePromptDraftError VoicePromptDraftError::cancelled()
{
    // Cancelled carries this fixed text, but callers tell it apart by kind().
    return {Kind::Cancelled, QStringLiteral("Voice capture was cancelled.")};
}

// The kind keeps the permission name the builder checks for, while the text describes a missing
// input device.
VoicePromptDraftError VoicePromptDraftError::microphonePermissionDenied()
{
    // The desktop grants every program its microphones; what stops dictation is none at all.
    return {Kind::MicrophonePermissionDenied,
            QStringLiteral("No microphone (audio input) was found. Connect one, or choose an input in the sound "
                           "settings, to dictate a prompt.")};
}

VoicePromptDraftError VoicePromptDraftError::speechRecognitionPermissionDenied()
{
    return {Kind::SpeechRecognitionPermissionDenied,
            QStringLiteral("Speech Recognition access is required to transcribe a dictated prompt.")};
}

VoicePromptDraftError VoicePromptDraftError::speechRecognitionUnavailable()
{
    return {Kind::SpeechRecognitionUnavailable,
            QStringLiteral("On-device speech recognition is unavailable on this computer right now.")};
}

VoicePromptDraftError VoicePromptDraftError::promptRewriteModelUnavailable()
{
    // rewritePrompt returns this before anything runs, when the preset is not configured for the
    // backend.
    return {Kind::PromptRewriteModelUnavailable,
            QStringLiteral("No model is available to turn the transcript into a prompt draft.")};
}

VoicePromptDraftError VoicePromptDraftError::emptyTranscription()
{
    return {Kind::EmptyTranscription, QStringLiteral("No speech was transcribed.")};
}

} // namespace lumora
