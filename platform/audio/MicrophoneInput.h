// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioInput.h"

namespace lumora {

// The desktop's default audio input through Qt Multimedia, captured in dictationAudioFormat()
// (the sound server converts from the device's own format).
class MicrophoneInput final : public AudioInput {
public:
    bool hasInputDevice() const override;
    QString defaultInputName() const override;
    std::unique_ptr<AudioCapture> makeCapture() const override;
};

} // namespace lumora
