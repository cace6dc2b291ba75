// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioInput.h"

#include <optional>

namespace lumora {

// A recorded WAV file standing in for the microphone; for tests and benchmarks only. The
// file is delivered once, in blocks of 1024 frames, either at the pace of real time (as a
// microphone would) or as fast as the tap takes it; after its end nothing more comes.
class WavFileInput final : public AudioInput {
public:
    enum class Pace { RealTime, AsFastAsPossible };

    explicit WavFileInput(QString path, Pace pace = Pace::RealTime);

    // The PCM data of a RIFF/WAVE file in a format Qt Multimedia can describe (unsigned 8-bit,
    // signed 16- or 32-bit, 32-bit float); nothing for anything else.
    static std::optional<AudioBuffer> read(const QString &path);

    bool hasInputDevice() const override;
    // The file's name without its folder.
    QString defaultInputName() const override;
    std::unique_ptr<AudioCapture> makeCapture() const override;

private:
    QString m_path;
    Pace m_pace;
};

} // namespace lumora
