// SPDX-License-Identifier: MIT
#include "platform/audio/AudioLevelMeter.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace lumora;

namespace {

// Copies each sample's bytes in host byte order into one array, so a test row can spell out raw
// PCM as typed values; bytesOf<qint16>({16384}) gives two bytes.
template <typename Sample>
QByteArray bytesOf(std::initializer_list<Sample> samples)
{
    QByteArray bytes;
    for (Sample sample : samples)
        bytes.append(reinterpret_cast<const char *>(&sample), sizeof(Sample));
    return bytes;
}

// Wraps raw bytes in an AudioBuffer whose format sets only sample type, channel count and rate; it
// is mono at 16000 Hz unless a row asks otherwise, and the rate matters only where a duration is
// checked.
AudioBuffer buffer(QAudioFormat::SampleFormat sampleFormat, const QByteArray &data, int channels = 1, int rate = 16000)
{
    QAudioFormat format;
    format.setSampleFormat(sampleFormat);
    format.setChannelCount(channels);
    format.setSampleRate(rate);
    return {format, data};
}

} // namespace

// Lets AudioBuffer be a QTest data column, which QFETCH needs.
Q_DECLARE_METATYPE(AudioBuffer)

class AudioLevelMeterTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statistics_data();
    void statistics();
    void displayCurve_data();
    void displayCurve();
    void sampleDuration();
};

// Each row gives the expected RMS and peak as magnitudes in 0..1, or measured false when nothing
// countable is left in the buffer.
void AudioLevelMeterTest::statistics_data()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    QTest::addColumn<AudioBuffer>("input");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<double>("rootMeanSquare");
    QTest::addColumn<double>("peak");

    QTest::newRow("int16 silence is measured as zero")
        << buffer(QAudioFormat::Int16, bytesOf<qint16>({0, 0, 0, 0})) << true << 0.0 << 0.0;
    // -32768 divided by the int16 full scale of 32767 is just over 1 in magnitude, so the meter
    // must clamp it to 1 for both RMS and peak.
    QTest::newRow("int16 most negative value clamps to -1")
        << buffer(QAudioFormat::Int16, bytesOf<qint16>({-32768})) << true << 1.0 << 1.0;
    QTest::newRow("int16 full-scale square wave")
        << buffer(QAudioFormat::Int16, bytesOf<qint16>({32767, -32767, 32767, -32767})) << true << 1.0 << 1.0;
    // 1073741823 / 2147483647 is 0.4999999998, which is inside the 1e-9 tolerance of 0.5.
    QTest::newRow("int32 half scale") << buffer(QAudioFormat::Int32, bytesOf<qint32>({1073741823, -1073741823})) << true
                                      << 0.5 << 0.5;
    // Unsigned 8-bit samples are centred on 128 and scaled by 128: (128-128)/128 is 0, (0-128)/128
    // is -1 and (255-128)/128 is 0.9921875.
    QTest::newRow("unsigned 8-bit mid value is silence")
        << buffer(QAudioFormat::UInt8, bytesOf<quint8>({128, 128})) << true << 0.0 << 0.0;
    QTest::newRow("unsigned 8-bit 0 reads -1")
        << buffer(QAudioFormat::UInt8, bytesOf<quint8>({0})) << true << 1.0 << 1.0;
    QTest::newRow("unsigned 8-bit 255 reads 127/128")
        << buffer(QAudioFormat::UInt8, bytesOf<quint8>({255})) << true << 0.9921875 << 0.9921875;
    QTest::newRow("float above full scale clamps")
        << buffer(QAudioFormat::Float, bytesOf<float>({2.0f, -3.0f})) << true << 1.0 << 1.0;
    // Only the 0.5 is counted, so RMS and peak are both 0.5; if the NaN and the infinities counted
    // as zeros, the RMS would be sqrt(0.25/4) = 0.25.
    QTest::newRow("non-finite floats are skipped, not counted")
        << buffer(QAudioFormat::Float, bytesOf<float>({nan, 0.5f, infinity, -infinity})) << true << 0.5 << 0.5;
    QTest::newRow("only non-finite floats give nothing")
        << buffer(QAudioFormat::Float, bytesOf<float>({nan, infinity})) << false << 0.0 << 0.0;
    // Both channels pool into one measure: samples 0 and 1 give an RMS of sqrt((0 + 1) / 2) =
    // 0.7071 and a peak of 1.
    QTest::newRow("interleaved stereo covers both channels")
        << buffer(QAudioFormat::Float, bytesOf<float>({0.0f, 1.0f}), 2) << true << std::sqrt(0.5) << 1.0;
    // Three bytes hold one whole int16 frame and one stray byte, so only 16384 is read, giving
    // 16384 / 32767 for both values.
    QTest::newRow("a trailing partial frame is ignored")
        << buffer(QAudioFormat::Int16, bytesOf<qint16>({16384}) + QByteArray(1, '\x7f')) << true << 16384 / 32767.0
        << 16384 / 32767.0;
    // Empty data and an unknown sample type both leave nothing to measure.
    QTest::newRow("empty buffer") << buffer(QAudioFormat::Int16, {}) << false << 0.0 << 0.0;
    QTest::newRow("unknown sample format")
        << buffer(QAudioFormat::Unknown, QByteArray(8, '\x10')) << false << 0.0 << 0.0;
}

void AudioLevelMeterTest::statistics()
{
    QFETCH(AudioBuffer, input);
    QFETCH(bool, measured);
    // sampleStats and levelSample must agree on whether anything was measured, so a row with no
    // statistics must give no level sample either.
    const auto stats = AudioLevelMeter::sampleStats(input);
    QCOMPARE(stats.has_value(), measured);
    QCOMPARE(AudioLevelMeter::levelSample(input).has_value(), measured);
    // Unmeasured rows stop here, so their RMS and peak columns are never read.
    if (!stats)
        return;
    QFETCH(double, rootMeanSquare);
    QFETCH(double, peak);
    // Compared within 1e-9 rather than exactly, because expected values such as sqrt(0.5) are
    // computed in floating point; the message shows the value actually got.
    QVERIFY2(std::abs(stats->rootMeanSquare - rootMeanSquare) < 1e-9,
             qPrintable(QString::number(stats->rootMeanSquare)));
    QVERIFY2(std::abs(stats->peak - peak) < 1e-9, qPrintable(QString::number(stats->peak)));
}

// Maps RMS and peak to the amplitude shown on screen; the expected values are the meter's curve
// read to three decimals, and -60 dBFS (0.001) is where it reaches 0.
void AudioLevelMeterTest::displayCurve_data()
{
    QTest::addColumn<double>("rootMeanSquare");
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("amplitude");
    QTest::newRow("silence") << 0.0 << 0.0 << 0.0;
    QTest::newRow("full scale") << 1.0 << 1.0 << 1.0;
    QTest::newRow("-20 dBFS") << 0.1 << 0.1 << 0.747;
    QTest::newRow("-40 dBFS") << 0.01 << 0.01 << 0.453;
    QTest::newRow("-60 dBFS is the floor") << 0.001 << 0.001 << 0.0;
    QTest::newRow("a lone click shows 0.35 of its peak") << 0.0 << 1.0 << 0.888;
    // A NaN RMS must give 0 rather than flow through to the display.
    QTest::newRow("not a number") << std::nan("") << 0.0 << 0.0;
}

void AudioLevelMeterTest::displayCurve()
{
    QFETCH(double, rootMeanSquare);
    QFETCH(double, peak);
    QFETCH(double, amplitude);
    const double shown = AudioLevelMeter::displayAmplitude(rootMeanSquare, peak);
    // The tolerance of 0.0005 matches the three decimals of the table.
    QVERIFY2(std::abs(shown - amplitude) < 0.0005, qPrintable(QString::number(shown)));
}

// 2048 zero bytes of mono int16 are 1024 frames, so at 48000 Hz the sample lasts 1024 / 48000 =
// 0.0213 s with amplitude 0; with a rate of 0 no duration can be worked out and levelSample gives
// nothing.
void AudioLevelMeterTest::sampleDuration()
{
    const auto sample = AudioLevelMeter::levelSample(buffer(QAudioFormat::Int16, QByteArray(2048, '\0'), 1, 48000));
    QVERIFY(sample);
    QCOMPARE(sample->duration, 1024.0 / 48000.0);
    QCOMPARE(sample->amplitude, 0.0);
    QVERIFY(!AudioLevelMeter::levelSample(buffer(QAudioFormat::Int16, QByteArray(2048, '\0'), 1, 0)));
}

QTEST_GUILESS_MAIN(AudioLevelMeterTest)
#include "tst_audiolevelmeter.moc"
