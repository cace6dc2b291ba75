// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QString>

namespace lumora {

// The one error type of voice drafting; what() is the message the composer shows. A failed
// rewrite keeps the transcript so that the composer can still insert what was dictated.
class VoicePromptDraftError final : public Error {
public:
    enum class Kind {
        RecordingFailed,
        PromptRewriteFailed,
        Cancelled,
        MicrophonePermissionDenied,
        SpeechRecognitionPermissionDenied,
        SpeechRecognitionUnavailable,
        PromptRewriteModelUnavailable,
        EmptyTranscription,
    };

    static VoicePromptDraftError recordingFailed(const QString &message);
    // The message is the detail alone.
    static VoicePromptDraftError promptRewriteFailed(const QString &transcript, const QString &detail);
    static VoicePromptDraftError cancelled();
    static VoicePromptDraftError microphonePermissionDenied();
    static VoicePromptDraftError speechRecognitionPermissionDenied();
    static VoicePromptDraftError speechRecognitionUnavailable();
    static VoicePromptDraftError promptRewriteModelUnavailable();
    static VoicePromptDraftError emptyTranscription();

    Kind kind() const { return m_kind; }
    // PromptRewriteFailed only; empty otherwise.
    const QString &transcript() const { return m_transcript; }

private:
    VoicePromptDraftError(Kind kind, const QString &message, QString transcript = {});

    Kind m_kind;
    QString m_transcript;
};

} // namespace lumora
