// SPDX-License-Identifier: MIT
#include "platform/audio/WavFileInput.h"

#include "platform/audio/ThreadedAudioCapture.h"

#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>
#include <QtEndian>

// The category that ThreadedAudioCapture.cpp declares is defined here. By default only warnings
// and above are enabled.
Q_LOGGING_CATEGORY(lcAudio, "lumora.audio", QtWarningMsg)

namespace lumora {
namespace {

constexpr qint64 framesPerBlock = 1024;

// Reads a little-endian field at byte offset `at`. The caller must make sure that `at + 2` bytes
// exist (`at + 4` for readLE32).
quint16 readLE16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 readLE32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Maps the WAV format tag and the bits per sample onto a Qt sample format. Any other pair, 24-bit
// PCM for example, yields nothing.
std::optional<QAudioFormat::SampleFormat> sampleFormat(quint16 encoding, quint16 bits)
{
    constexpr quint16 integerPCM = 1;
    constexpr quint16 floatingPoint = 3;
    if (encoding == integerPCM && bits == 8)
        return QAudioFormat::UInt8;
    if (encoding == integerPCM && bits == 16)
        return QAudioFormat::Int16;
    if (encoding == integerPCM && bits == 32)
        return QAudioFormat::Int32;
    if (encoding == floatingPoint && bits == 32)
        return QAudioFormat::Float;
    return std::nullopt;
}

class WavFileProducer final : public AudioProducer {
public:
    WavFileProducer(QString path, WavFileInput::Pace pace) : m_path(std::move(path)), m_pace(pace) {}

    // Parses the whole file before returning, so an unreadable or unsupported file makes start()
    // report false. The timer is a child of this producer, so it fires on the capture thread.
    bool open(AudioCapture::Tap tap) override
    {
        auto recording = WavFileInput::read(m_path);
        if (!recording)
            return false;
        m_recording = std::move(*recording);
        m_tap = std::move(tap);
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        // Real time wakes every 20 ms. An interval of 0 fires whenever the thread's event loop has
        // nothing else to do.
        m_timer->setInterval(m_pace == WavFileInput::Pace::RealTime ? 20 : 0);
        connect(m_timer, &QTimer::timeout, this, &WavFileProducer::deliver);
        // The clock starts together with the timer, so real-time delivery counts from open().
        m_clock.start();
        m_timer->start();
        return true;
    }

private:
    // Real time: every block the clock has reached (the last one may be short); unpaced: one
    // block per wake-up, so that a stop is never queued behind the whole file.
    void deliver()
    {
        const QAudioFormat &format = m_recording.format;
        const qint64 totalFrames = m_recording.frameCount();
        // In real time, `due` is the number of frames the elapsed time covers. At 16000 Hz, 0.1 s
        // elapsed gives 1600 frames due: one full block goes out and the next waits until 2048
        // frames are due. Unpaced, `due` allows exactly one more block.
        const qint64 due = m_pace == WavFileInput::Pace::RealTime
            ? std::min<qint64>(totalFrames, format.framesForDuration(m_clock.nsecsElapsed() / 1000))
            : std::min(totalFrames, m_deliveredFrames + framesPerBlock);
        for (;;) {
            const qint64 frames = std::min(framesPerBlock, totalFrames - m_deliveredFrames);
            // A block goes out only when it fits entirely within `due`. Since `due` is capped at
            // totalFrames, the short final block goes once the clock passes the file's end.
            if (frames <= 0 || m_deliveredFrames + frames > due)
                break;
            m_tap(AudioBuffer{
                format, m_recording.data.mid(format.bytesForFrames(m_deliveredFrames), format.bytesForFrames(frames))});
            m_deliveredFrames += frames;
        }
        // Stopping the timer after the last block is what ends delivery. The producer itself
        // remains until stop() deletes it.
        if (m_deliveredFrames >= totalFrames && m_timer->isActive()) {
            m_timer->stop();
            qCDebug(lcAudio, "The recording has been delivered in full");
        }
    }

    QString m_path;
    WavFileInput::Pace m_pace;
    AudioCapture::Tap m_tap;
    AudioBuffer m_recording;
    qint64 m_deliveredFrames = 0;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_clock;
};

} // namespace

WavFileInput::WavFileInput(QString path, Pace pace) : m_path(std::move(path)), m_pace(pace) {}

std::optional<AudioBuffer> WavFileInput::read(const QString &path)
{
    // A FIFO or a device in the file's place must not hold the capture thread in open() or
    // read() for ever: regular files only, opened without blocking, within a size limit.
    QByteArray bytes;
    // Read failures are logged and yield nothing. Structural problems found below yield nothing
    // without a log.
    try {
        bytes = readWholeFile(path);
    } catch (const FileSystemError &error) {
        qCWarning(lcAudio) << error.what();
        return std::nullopt;
    }
    // The RIFF header is 12 bytes: "RIFF", a 32-bit size that is not checked here, and "WAVE".
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<QAudioFormat> format;
    qsizetype at = 12;
    // Walks the chunks: an 8-byte header (a 4-byte id and a little-endian 32-bit size) followed by
    // the body. The walk ends at the first data chunk.
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = readLE32(bytes, at + 4);
        const qsizetype body = at + 8;
        // Only the data chunk may claim more than is left in the file. Any other overlong chunk
        // rejects the file.
        if (size > bytes.size() - body && id != "data")
            return std::nullopt;
        // Layout of the fmt body: the tag at 0, channels at 2, sample rate at 4 and bits per
        // sample at 14. WAVE_FORMAT_EXTENSIBLE keeps the real tag at offset 24, the start of its
        // sub-format GUID.
        if (id == "fmt " && size >= 16) {
            quint16 encoding = readLE16(bytes, body);
            constexpr quint16 extensible = 0xFFFE;
            if (encoding == extensible && size >= 26)
                encoding = readLE16(bytes, body + 24);
            const auto sample = sampleFormat(encoding, readLE16(bytes, body + 14));
            if (!sample)
                return std::nullopt;
            QAudioFormat parsed;
            parsed.setChannelCount(readLE16(bytes, body + 2));
            parsed.setSampleRate(int(readLE32(bytes, body + 4)));
            parsed.setSampleFormat(*sample);
            // A later fmt chunk replaces an earlier one.
            format = parsed;
        } else if (id == "data") {
            // A data chunk met before any fmt chunk, or with zero channels or a zero sample rate,
            // rejects the file.
            if (!format || format->channelCount() < 1 || format->sampleRate() < 1)
                return std::nullopt;
            // A recorder that was cut off leaves a size larger than what follows.
            const qsizetype available = std::min<qsizetype>(size, bytes.size() - body);
            // Trimmed to whole frames: 1003 bytes of 16-bit stereo (4-byte frames) keep 1000.
            return AudioBuffer{*format, bytes.mid(body, available - available % format->bytesPerFrame())};
        }
        // An odd-sized chunk is followed by one pad byte, so a size of 7 moves the walk to body +
        // 8. A file with no data chunk leaves the loop and yields nothing.
        at = body + size + (size % 2); // chunks are padded to even sizes
    }
    return std::nullopt;
}

bool WavFileInput::hasInputDevice() const
{
    // Checks readability only. Whether the file parses is known only when a capture starts.
    return QFileInfo(m_path).isReadable();
}

QString WavFileInput::defaultInputName() const
{
    return QFileInfo(m_path).fileName();
}

std::unique_ptr<AudioCapture> WavFileInput::makeCapture() const
{
    // The factory captures the path and pace by value, so captures made from this input do not
    // refer back to it.
    return std::make_unique<ThreadedAudioCapture>(
        [path = m_path, pace = m_pace] { return std::make_unique<WavFileProducer>(path, pace); });
}

} // namespace lumora
