// SPDX-License-Identifier: MIT
#include "platform/audio/AudioLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumora::AudioLevelMeter {
namespace {

// Running totals over the converted samples: the largest magnitude, the sum of squares and how
// many samples were counted.
struct Accumulator {
    double peak = 0;
    double sum = 0;
    qint64 count = 0;

    void add(double value)
    {
        // Non-finite values are skipped and not counted, so one NaN from float input cannot poison
        // the sum.
        if (!std::isfinite(value))
            return;
        // Clamping keeps peak within 0..1; a float sample of 1.5 counts as 1.
        value = std::clamp(value, -1.0, 1.0);
        peak = std::max(peak, std::abs(value));
        sum += value * value;
        ++count;
    }
};

// Reads the samples of one type through memcpy (the data need not be aligned for it).
template <typename Sample, typename Convert>
void accumulate(const QByteArray &data, qint64 sampleCount, Accumulator &accumulator, Convert convert)
{
    const char *bytes = data.constData();
    for (qint64 index = 0; index < sampleCount; ++index) {
        Sample sample;
        std::memcpy(&sample, bytes + index * qint64(sizeof(Sample)), sizeof(Sample));
        accumulator.add(convert(sample));
    }
}

} // namespace

std::optional<SampleStats> sampleStats(const AudioBuffer &buffer)
{
    const QAudioFormat &format = buffer.format;
    const qint64 frames = buffer.frameCount();
    const int bytesPerSample = format.bytesPerSample();
    if (frames <= 0 || bytesPerSample <= 0)
        return std::nullopt;
    // Counts samples, not frames, taking the smaller of what the bytes hold and frames times
    // channels; a channel count of zero counts as one.
    const qint64 sampleCount =
        std::min<qint64>(buffer.data.size() / bytesPerSample, frames * std::max(format.channelCount(), 1));
    Accumulator accumulator;
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        // Unsigned 8-bit is centred on 128 and scaled by 1/128, so 0 maps to -1 and 255 to about
        // 0.99.
        accumulate<quint8>(buffer.data, sampleCount, accumulator,
                           [](quint8 value) { return (double(value) - 128.0) * 0.0078125; });
        break;
    case QAudioFormat::Int16:
        accumulate<qint16>(buffer.data, sampleCount, accumulator, [](qint16 value) { return value / 32767.0; });
        break;
    case QAudioFormat::Int32:
        accumulate<qint32>(buffer.data, sampleCount, accumulator, [](qint32 value) { return value / 2147483647.0; });
        break;
    case QAudioFormat::Float:
        accumulate<float>(buffer.data, sampleCount, accumulator, [](float value) { return double(value); });
        break;
    default: return std::nullopt;
    }
    if (accumulator.count == 0)
        return std::nullopt;
    return SampleStats{std::sqrt(accumulator.sum / double(accumulator.count)), accumulator.peak};
}

double displayAmplitude(double rootMeanSquare, double peak)
{
    // The louder of the RMS and 0.35 of the peak is mapped from -60..0 dBFS onto 0..1, then raised
    // to 0.72; a level of 0.01 is -40 dB, scales to 1/3 and shows as about 0.45.
    const double level = std::max(rootMeanSquare, 0.35 * peak);
    if (!std::isfinite(level) || level <= 0)
        return 0;
    const double scaled = (20.0 * std::log10(std::max(level, 0.000001)) + 60.0) / 60.0;
    return std::pow(std::clamp(scaled, 0.0, 1.0), 0.72);
}

std::optional<AudioLevelSample> levelSample(const AudioBuffer &buffer)
{
    const qint64 frames = buffer.frameCount();
    const int sampleRate = buffer.format.sampleRate();
    if (frames <= 0 || sampleRate <= 0)
        return std::nullopt;
    const auto stats = sampleStats(buffer);
    if (!stats)
        return std::nullopt;
    // The display amplitude is paired with the block's duration in seconds: 1024 frames at 16000
    // Hz give 0.064.
    return AudioLevelSample{displayAmplitude(stats->rootMeanSquare, stats->peak), double(frames) / double(sampleRate)};
}

} // namespace lumora::AudioLevelMeter
