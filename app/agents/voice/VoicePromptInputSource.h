// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioInput.h"

#include <QString>

namespace lumora {

// Microphone and recognition access, and the input's name as the waveform shows it.
namespace VoicePromptAuthorization {
// Recognition runs offline with an installed model: there is nothing to grant.
bool requestSpeechRecognitionAccessIfNeeded();
// The desktop has no microphone permission: access means there is an input to capture from.
bool requestMicrophoneAccessIfNeeded(const AudioInput &input);
} // namespace VoicePromptAuthorization

namespace VoicePromptInputSource {
// The default input's name as given (not trimmed), or "Microphone" when there is none or it
// is blank.
QString defaultInputSourceName(const AudioInput &input);
} // namespace VoicePromptInputSource

} // namespace lumora
