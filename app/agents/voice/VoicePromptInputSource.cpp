// SPDX-License-Identifier: MIT
#include "agents/voice/VoicePromptInputSource.h"

namespace lumora {

bool VoicePromptAuthorization::requestSpeechRecognitionAccessIfNeeded()
{
    return true;
}

bool VoicePromptAuthorization::requestMicrophoneAccessIfNeeded(const AudioInput &input)
{
    // Access exists exactly when an input device does.
    return input.hasInputDevice();
}

QString VoicePromptInputSource::defaultInputSourceName(const AudioInput &input)
{
    const QString name = input.defaultInputName();
    // The trim is only for the blank check. For example, "   " gives "Microphone".
    return name.trimmed().isEmpty() ? QStringLiteral("Microphone") : name;
}

} // namespace lumora
