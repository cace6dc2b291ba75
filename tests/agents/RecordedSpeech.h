// SPDX-License-Identifier: MIT
#pragma once

// Recorded test speech of Debian's pocketsphinx-testdata, written as WAV files for the
// WAV input that stands in for the microphone.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace RecordedSpeech {

inline const QString dataFolder = QStringLiteral("/usr/share/pocketsphinx/test/data");

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 16 kHz mono 16-bit samples of a recording shipped as headerless audio or as WAV.
inline QByteArray samplesOf(const QString &name)
{
    const QByteArray bytes = readFile(dataFolder + QLatin1Char('/') + name);
    return name.endsWith(QStringLiteral(".wav")) ? bytes.mid(44) : bytes;
}

inline void appendLE(QByteArray &bytes, quint32 value, int size)
{
    for (int index = 0; index < size; ++index)
        bytes.append(char((value >> (8 * index)) & 0xFF));
}

// Writes 16-bit samples as a WAV file (16 kHz mono unless told otherwise); true when written.
inline bool writeWav(const QString &path, const QByteArray &samples, quint32 sampleRate = 16000, quint16 channels = 1)
{
    QByteArray bytes("RIFF");
    appendLE(bytes, quint32(36 + samples.size()), 4);
    bytes += "WAVEfmt ";
    appendLE(bytes, 16, 4);
    appendLE(bytes, 1, 2); // integer PCM
    appendLE(bytes, channels, 2);
    appendLE(bytes, sampleRate, 4);                // frames per second
    appendLE(bytes, sampleRate * channels * 2, 4); // bytes per second
    appendLE(bytes, channels * 2, 2);              // bytes per frame
    appendLE(bytes, 16, 2);                        // bits per sample
    bytes += "data";
    appendLE(bytes, quint32(samples.size()), 4);
    bytes += samples;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The read sentences of the LibriVox recordings, one after another.
inline QByteArray reading()
{
    QByteArray samples;
    for (const char *name : {"0870", "0880", "0890", "0920", "0930"})
        samples +=
            samplesOf(QStringLiteral("librivox/sense_and_sensibility_01_austen_64kb-%1.wav").arg(QLatin1String(name)));
    return samples;
}

} // namespace RecordedSpeech
