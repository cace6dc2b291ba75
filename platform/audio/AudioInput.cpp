// SPDX-License-Identifier: MIT
#include "platform/audio/AudioInput.h"

#include "platform/audio/MicrophoneInput.h"
#include "platform/audio/WavFileInput.h"

namespace lumora {

std::shared_ptr<AudioInput> AudioInput::system()
{
    // Any non-empty value of the test variable replaces the microphone with that WAV file; an
    // unset or empty variable keeps the microphone.
    const QString recording = qEnvironmentVariable(testRecordingVariable);
    if (!recording.isEmpty())
        return std::make_shared<WavFileInput>(recording);
    return std::make_shared<MicrophoneInput>();
}

} // namespace lumora
