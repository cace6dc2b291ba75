// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioBuffer.h"

#include <optional>

namespace lumora {

// The loudness of one captured buffer, as the waveform shows it.
struct AudioLevelSample {
    double amplitude = 0; // 0 (−60 dBFS and below, or silence) to 1 (full scale)
    double duration = 0;  // seconds of audio in the buffer
};

// Pure computations on one buffer; safe on the capture thread (no state, no allocation per
// sample, nothing that waits).
namespace AudioLevelMeter {

struct SampleStats {
    double rootMeanSquare = 0;
    double peak = 0;
};

// One sample per buffer; nothing for an empty buffer, a sample rate that is not positive, a
// sample format that cannot be read, or a buffer whose values are all non-finite.
std::optional<AudioLevelSample> levelSample(const AudioBuffer &buffer);

// Root-mean-square and peak of the buffer's values (each clamped to −1…1, non-finite values
// skipped), over every channel.
std::optional<SampleStats> sampleStats(const AudioBuffer &buffer);

// The display curve: the level is the RMS, or 0.35 × peak when that is larger (so short
// clicks over a quiet background still show), mapped from −60…0 dBFS onto 0…1 and shaped
// with the power 0.72.
double displayAmplitude(double rootMeanSquare, double peak);

} // namespace AudioLevelMeter
} // namespace lumora
