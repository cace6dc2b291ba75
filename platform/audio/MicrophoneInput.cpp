// SPDX-License-Identifier: MIT
#include "platform/audio/MicrophoneInput.h"

#include "platform/audio/ThreadedAudioCapture.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

namespace lumora {
namespace {

// Each block handed to the tap holds at most this many frames, and the source's buffer is sized to
// four such blocks.
constexpr qint64 framesPerBlock = 1024;

class MicrophoneProducer final : public AudioProducer {
public:
    // Runs on the capture thread, because ThreadedAudioCapture moves the producer there before
    // calling open(). The QAudioSource parented to this producer therefore belongs to that thread.
    // Returns false without keeping the tap when there is no default input or it cannot deliver
    // dictationAudioFormat().
    bool open(AudioCapture::Tap tap) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        const QAudioFormat format = dictationAudioFormat();
        if (device.isNull() || !device.isFormatSupported(format))
            return false;
        m_tap = std::move(tap);
        m_source = new QAudioSource(device, format, this);
        // Room for four blocks in the device buffer. For example, with 2-byte mono frames that is
        // 1024 × 2 × 4 = 8192 bytes.
        m_source->setBufferSize(int(format.bytesForFrames(framesPerBlock) * 4));
        // In pull mode start() returns a QIODevice whose readyRead announces new captured bytes. A
        // null stream or an error state means the device did not start.
        m_stream = m_source->start();
        if (!m_stream || m_source->error() != QAudio::NoError)
            return false;
        connect(m_stream, &QIODevice::readyRead, this, &MicrophoneProducer::deliver);
        return true;
    }

    // The source is a child of this producer and goes with it. Stopping it first ends capture
    // before that happens.
    ~MicrophoneProducer() override
    {
        if (m_source)
            m_source->stop();
    }

private:
    void deliver()
    {
        const QAudioFormat format = m_source->format();
        const qint64 blockBytes = format.bytesForFrames(framesPerBlock);
        // Bytes accumulate across readyRead calls because a read may end in the middle of a frame.
        // Leftovers shorter than one frame wait for the next call.
        m_pending += m_stream->readAll();
        const qint64 frameBytes = format.bytesPerFrame();
        // Whole blocks while there are some, then what is left in whole frames, so that the
        // waveform moves at the pace the sound server delivers.
        while (m_pending.size() >= frameBytes) {
            // With 4-byte frames, 4096-byte blocks and 10002 pending bytes, the loop hands out
            // 4096, 4096 and then 1808 bytes. The last 2 bytes stay pending.
            const qint64 size = std::min<qint64>(blockBytes, m_pending.size() - m_pending.size() % frameBytes);
            m_tap(AudioBuffer{format, m_pending.left(size)});
            m_pending.remove(0, size);
        }
    }

    AudioCapture::Tap m_tap;
    QAudioSource *m_source = nullptr;
    QIODevice *m_stream = nullptr;
    QByteArray m_pending;
};

} // namespace

bool MicrophoneInput::hasInputDevice() const
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

QString MicrophoneInput::defaultInputName() const
{
    return QMediaDevices::defaultAudioInput().description();
}

std::unique_ptr<AudioCapture> MicrophoneInput::makeCapture() const
{
    // A new producer is built by the factory only when the capture starts, one per start.
    return std::make_unique<ThreadedAudioCapture>([] { return std::make_unique<MicrophoneProducer>(); });
}

} // namespace lumora
