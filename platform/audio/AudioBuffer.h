// SPDX-License-Identifier: MIT
#pragma once

#include <QAudioFormat>
#include <QByteArray>

namespace lumora {

// One block of captured audio: interleaved frames in the capture's format, in the machine's
// byte order (what Qt Multimedia delivers).
struct AudioBuffer {
    QAudioFormat format;
    QByteArray data;

    // Whole frames only; a trailing partial frame is not counted.
    qint64 frameCount() const
    {
        const int bytesPerFrame = format.bytesPerFrame();
        return bytesPerFrame > 0 ? data.size() / bytesPerFrame : 0;
    }
};

// Dictation audio: 16 kHz mono 16-bit, what the microphone is asked for and what the
// recogniser decodes.
inline QAudioFormat dictationAudioFormat()
{
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace lumora
