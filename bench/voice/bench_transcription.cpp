// SPDX-License-Identifier: MIT
// Dictation transcription on this machine, measured in one run on the recorded speech of
// Debian's pocketsphinx-testdata (read English, spoken commands, playing cards):
//  - real-time factor: decoding time ÷ audio duration, from the first block handed to the
//    recogniser to its final result (the model is loaded by a warm-up session first);
//  - word error rate: word-level edit distance to the reference transcripts shipped with the
//    recordings ÷ reference words.
// Usage: bench_transcription
#include "platform/audio/WavFileInput.h"
#include "platform/speech/SpeechRecognizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

using namespace lumora;

namespace {

const QString dataFolder = QStringLiteral("/usr/share/pocketsphinx/test/data");

struct Recording {
    QString name;
    AudioBuffer audio;
    QStringList reference;
};

QStringList words(const QString &text)
{
    return text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// "<s> words </s> (file-id)" lines, keyed by file id.
QMap<QString, QStringList> readTranscriptions(const QString &path)
{
    QMap<QString, QStringList> references;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return references;
    static const QRegularExpression line(QStringLiteral("^\\s*<s>(.*)</s>\\s*\\(([^)]+)\\)"));
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const auto match = line.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            references.insert(match.captured(2).trimmed(), words(match.captured(1)));
    }
    return references;
}

AudioBuffer rawSpeech(const QString &path)
{
    QFile file(path);
    AudioBuffer buffer;
    buffer.format.setSampleRate(16000);
    buffer.format.setChannelCount(1);
    buffer.format.setSampleFormat(QAudioFormat::Int16);
    if (file.open(QIODevice::ReadOnly))
        buffer.data = file.readAll();
    return buffer;
}

QList<Recording> recordings()
{
    QList<Recording> list;
    list.append({QStringLiteral("goforward"), rawSpeech(dataFolder + QStringLiteral("/goforward.raw")),
                 words(QStringLiteral("go forward ten meters"))});
    for (const auto &[folder, transcription] :
         {std::pair{QStringLiteral("librivox"), QStringLiteral("transcription")},
          std::pair{QStringLiteral("cards"), QStringLiteral("cards.transcription")}}) {
        const auto references = readTranscriptions(dataFolder + QLatin1Char('/') + folder + QLatin1Char('/') + transcription);
        for (auto it = references.cbegin(); it != references.cend(); ++it) {
            const auto audio = WavFileInput::read(dataFolder + QLatin1Char('/') + folder + QLatin1Char('/') + it.key()
                                                  + QStringLiteral(".wav"));
            if (audio)
                list.append({folder + QLatin1Char('/') + it.key(), *audio, it.value()});
        }
    }
    return list;
}

qsizetype editDistance(const QStringList &from, const QStringList &to)
{
    QList<qsizetype> previous(to.size() + 1);
    for (qsizetype j = 0; j <= to.size(); ++j)
        previous[j] = j;
    for (qsizetype i = 1; i <= from.size(); ++i) {
        QList<qsizetype> current(to.size() + 1);
        current[0] = i;
        for (qsizetype j = 1; j <= to.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        previous = current;
    }
    return previous[to.size()];
}

// Decodes the audio in blocks of 1024 frames, as the capture hands them over, and waits for
// the final result; returns it and the seconds from the first block to it.
std::pair<QString, double> decode(SpeechRecognizer &recognizer, const AudioBuffer &audio)
{
    QEventLoop loop;
    QString finalText;
    auto session = recognizer.startSession(&loop, [&](const SpeechRecognitionUpdate &update) {
        if (update.isFinal || update.errorDescription) {
            finalText = update.text.value_or(QStringLiteral("<error: %1>").arg(update.errorDescription.value_or(QString())));
            loop.quit();
        }
    });
    QElapsedTimer clock;
    clock.start();
    const qint64 blockBytes = audio.format.bytesForFrames(1024);
    for (qint64 offset = 0; offset < audio.data.size(); offset += blockBytes)
        session->appendAudio(AudioBuffer{audio.format, audio.data.mid(offset, blockBytes)});
    session->endAudio();
    loop.exec();
    return {finalText, double(clock.nsecsElapsed()) / 1e9};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    auto recognizer = SpeechRecognizer::createOnDevice();
    if (!recognizer) {
        std::fprintf(stderr, "bench_transcription: the speech model (pocketsphinx-en-us) is not installed\n");
        return 1;
    }
    const QList<Recording> list = recordings();
    if (list.size() < 2) {
        std::fprintf(stderr, "bench_transcription: the recorded speech (pocketsphinx-testdata) is missing\n");
        return 1;
    }
    QElapsedTimer loadClock;
    loadClock.start();
    decode(*recognizer, AudioBuffer{list.first().audio.format, QByteArray(3200, '\0')});
    std::printf("model load and warm-up: %.2f s\n\n", double(loadClock.nsecsElapsed()) / 1e9);

    std::printf("%-48s %8s %8s %6s %5s  %s\n", "recording", "audio s", "decode s", "RTF", "WER", "hypothesis");
    double totalAudio = 0, totalDecode = 0;
    qsizetype totalErrors = 0, totalWords = 0;
    for (const Recording &recording : list) {
        const double seconds = double(recording.audio.frameCount()) / recording.audio.format.sampleRate();
        const auto [text, decodeSeconds] = decode(*recognizer, recording.audio);
        const qsizetype errors = editDistance(words(text), recording.reference);
        totalAudio += seconds;
        totalDecode += decodeSeconds;
        totalErrors += errors;
        totalWords += recording.reference.size();
        std::printf("%-48s %8.2f %8.2f %6.3f %5.2f  %s\n", qPrintable(recording.name), seconds, decodeSeconds,
                    decodeSeconds / seconds, double(errors) / double(recording.reference.size()), qPrintable(text));
    }
    std::printf("\nall %lld recordings: %.1f s of speech decoded in %.1f s, real-time factor %.3f; "
                "word error rate %.3f (%lld errors in %lld reference words)\n",
                static_cast<long long>(list.size()), totalAudio, totalDecode, totalDecode / totalAudio,
                double(totalErrors) / double(totalWords), static_cast<long long>(totalErrors),
                static_cast<long long>(totalWords));
    return 0;
}
