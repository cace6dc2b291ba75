// SPDX-License-Identifier: MIT
// Dictation accuracy and speed on this machine, measured in one run on the recorded speech of
// Debian's pocketsphinx-testdata (read English, spoken commands, playing cards), clean and
// with noise mixed in:
//  - word error rate (word-level edit distance to the reference transcripts ÷ reference
//    words) of the raw decoder given each whole utterance in one pass (a decoder of its own,
//    every recording a new stream, which decodes exactly as a new decoder does), beside the
//    application's stop path (the transcriber,
//    the recording captured at once and the stop pressed right after it, so that the decoder
//    is far behind), on the same files; the stop path again with every core kept busy;
//  - stop → transcript and stop → draft inserted (a stand-in assistant that echoes) for a
//    10 s utterance captured in real time, beside the raw decoder's time for the same audio on
//    a thread of its own, three rounds quiet, three with every core kept busy and three quiet
//    with noise mixed in (stop → transcript should be the whole-utterance decode and no more);
//  - the longest gap of a 5 ms timer on the main thread from the start of a dictation to its
//    draft, with a login shell that takes 1 s to start.
// Usage: bench_transcription [busy threads under load; default: one per core]
#include "agents/AppSettings.h"
#include "agents/voice/VoicePromptBuilder.h"
#include "agents/voice/VoicePromptTranscriber.h"
#include "platform/audio/WavFileInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <pocketsphinx.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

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
    AudioBuffer buffer{dictationAudioFormat(), {}};
    if (file.open(QIODevice::ReadOnly))
        buffer.data = file.readAll();
    return buffer;
}

// The same speech with white noise at about 15 dB below the speech's loudness.
AudioBuffer withNoise(const AudioBuffer &clean, unsigned seed)
{
    const auto *samples = reinterpret_cast<const qint16 *>(clean.data.constData());
    const qsizetype count = clean.data.size() / 2;
    double power = 0;
    for (qsizetype i = 0; i < count; ++i)
        power += double(samples[i]) * samples[i];
    const double noiseLevel = std::sqrt(power / double(std::max<qsizetype>(count, 1))) * 0.18;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noiseLevel);
    AudioBuffer noisy{clean.format, QByteArray(clean.data.size(), '\0')};
    auto *out = reinterpret_cast<qint16 *>(noisy.data.data());
    for (qsizetype i = 0; i < count; ++i)
        out[i] = qint16(std::clamp(double(samples[i]) + noise(random), -32768.0, 32767.0));
    return noisy;
}

QList<Recording> recordings()
{
    QList<Recording> list;
    list.append({QStringLiteral("goforward"), rawSpeech(dataFolder + QStringLiteral("/goforward.raw")),
                 words(QStringLiteral("go forward ten meters"))});
    for (const auto &[folder, transcription] :
         {std::pair{QStringLiteral("librivox"), QStringLiteral("transcription")},
          std::pair{QStringLiteral("cards"), QStringLiteral("cards.transcription")}}) {
        const auto references =
            readTranscriptions(dataFolder + QLatin1Char('/') + folder + QLatin1Char('/') + transcription);
        for (auto it = references.cbegin(); it != references.cend(); ++it) {
            const auto audio = WavFileInput::read(dataFolder + QLatin1Char('/') + folder + QLatin1Char('/') + it.key()
                                                  + QStringLiteral(".wav"));
            if (audio)
                list.append({folder + QLatin1Char('/') + it.key(), *audio, it.value()});
        }
    }
    const qsizetype clean = list.size();
    for (qsizetype i = 0; i < clean; ++i)
        list.append(
            {list[i].name + QStringLiteral(" +noise"), withNoise(list[i].audio, unsigned(i + 1)), list[i].reference});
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

// The raw decoder: a decoder of the bench's own, each utterance whole in one pass, as a new
// stream (no noise estimate carried from the recording before).
class RawDecoder {
public:
    RawDecoder()
    {
        const QByteArray model = QByteArrayLiteral(LUMORA_POCKETSPHINX_MODEL_DIR "/en-us");
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us").constData(), "-lm",
                               (model + "/en-us.lm.bin").constData(), "-dict",
                               (model + "/cmudict-en-us.dict").constData(), "-logfn", "/dev/null", nullptr);
        m_decoder = ps_init(m_config);
    }
    ~RawDecoder()
    {
        ps_free(m_decoder);
        cmd_ln_free_r(m_config);
    }
    QString decode(const AudioBuffer &audio)
    {
        ps_start_stream(m_decoder);
        ps_start_utt(m_decoder);
        ps_process_raw(m_decoder, reinterpret_cast<const int16 *>(audio.data.constData()), size_t(audio.frameCount()),
                       FALSE, TRUE);
        ps_end_utt(m_decoder);
        int32 score = 0;
        const char *hypothesis = ps_get_hyp(m_decoder, &score);
        return QString::fromUtf8(hypothesis ? hypothesis : "");
    }

private:
    cmd_ln_t *m_config;
    ps_decoder_t *m_decoder;
};

QString writeWav(const QTemporaryDir &folder, const QString &name, const AudioBuffer &audio)
{
    QByteArray bytes("RIFF");
    auto append = [&bytes](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    append(quint32(36 + audio.data.size()), 4);
    bytes += "WAVEfmt ";
    append(16, 4);
    append(1, 2);
    append(1, 2);
    append(16000, 4);
    append(32000, 4);
    append(2, 2);
    append(16, 2);
    bytes += "data";
    append(quint32(audio.data.size()), 4);
    bytes += audio.data;
    const QString path =
        folder.filePath(QString(name).replace(QLatin1Char('/'), QLatin1Char('_')) + QStringLiteral(".wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write %s", qPrintable(path));
    return path;
}

// Waits (running the event loop) until the condition holds.
void waitFor(const std::function<bool()> &condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

struct StopResult {
    QString text;
    double stopSeconds = 0; // from the stop to the transcript
};

// The application's road: the recording captured (at once, or in real time), the stop pressed
// as soon as its last block is in, then the transcriber's answer.
StopResult throughStop(const QString &path, const AudioBuffer &audio, WavFileInput::Pace pace)
{
    VoicePromptTranscriber transcriber(std::make_shared<WavFileInput>(path, pace));
    qsizetype levels = 0;
    QObject::connect(&transcriber, &VoicePromptTranscriber::audioLevelSample, &transcriber, [&levels] { ++levels; });
    transcriber.startRecording();
    const qsizetype blocks = (audio.frameCount() + 1023) / 1024;
    waitFor([&] { return levels >= blocks; });
    StopResult result;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    async::whenFinished(transcriber.stopRecording(), &transcriber, [&](QFuture<QString> stopped) {
        result.stopSeconds = double(clock.nsecsElapsed()) / 1e9;
        try {
            result.text = stopped.result();
        } catch (const std::exception &error) {
            result.text = QStringLiteral("<%1>").arg(QString::fromUtf8(error.what()));
        }
        done = true;
    });
    waitFor([&] { return done; });
    return result;
}

struct Totals {
    qsizetype errors = 0;
    qsizetype words = 0;
    double rate() const { return words ? double(errors) / double(words) : 0; }
};

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : 0;
}

// Keeps `count` threads spinning until the object goes.
class BusyCores {
public:
    explicit BusyCores(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile double sink = 0;
                while (!m_stop)
                    sink = sink + 1;
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (auto &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// WER of the stop path over all recordings, with the rows printed.
std::pair<Totals, Totals> stopPathPass(const QList<Recording> &list, const QStringList &paths, const char *title)
{
    std::printf("\n%s (load average %.1f)\n", title, loadAverage());
    Totals clean, noisy;
    double longestStop = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const StopResult result = throughStop(paths[i], list[i].audio, WavFileInput::Pace::AsFastAsPossible);
        const qsizetype errors = editDistance(words(result.text), list[i].reference);
        Totals &totals = list[i].name.endsWith(QStringLiteral("+noise")) ? noisy : clean;
        totals.errors += errors;
        totals.words += list[i].reference.size();
        longestStop = std::max(longestStop, result.stopSeconds);
        std::printf("  %-48s %5.2f  %6.2f s  %s\n", qPrintable(list[i].name),
                    double(errors) / double(list[i].reference.size()), result.stopSeconds, qPrintable(result.text));
    }
    std::printf("  (longest stop → transcript %.2f s, the decoder far behind at the stop)\n", longestStop);
    return {clean, noisy};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int busyThreads = argc > 1 ? QByteArray(argv[1]).toInt() : QThread::idealThreadCount();
    if (!SpeechRecognizer::createOnDevice()) {
        std::fprintf(stderr, "bench_transcription: the speech model (pocketsphinx-en-us) is not installed\n");
        return 1;
    }
    const QList<Recording> list = recordings();
    if (list.size() < 4) {
        std::fprintf(stderr, "bench_transcription: the recorded speech (pocketsphinx-testdata) is missing\n");
        return 1;
    }
    QTemporaryDir folder;
    QStringList paths;
    for (const Recording &recording : list)
        paths.append(writeWav(folder, recording.name, recording.audio));
    SpeechRecognizer::preloadOnDevice();

    // The raw decoder, every recording whole, in reverse order: the order must not matter.
    std::printf("raw decoder, each utterance whole in one pass (load average %.1f)\n", loadAverage());
    Totals rawClean, rawNoisy;
    double audioSeconds = 0, decodeSeconds = 0;
    {
        RawDecoder raw;
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            QElapsedTimer clock;
            clock.start();
            const QString text = raw.decode(list[i].audio);
            decodeSeconds += double(clock.nsecsElapsed()) / 1e9;
            audioSeconds += double(list[i].audio.frameCount()) / 16000.0;
            const qsizetype errors = editDistance(words(text), list[i].reference);
            Totals &totals = list[i].name.endsWith(QStringLiteral("+noise")) ? rawNoisy : rawClean;
            totals.errors += errors;
            totals.words += list[i].reference.size();
            std::printf("  %-48s %5.2f  %s\n", qPrintable(list[i].name),
                        double(errors) / double(list[i].reference.size()), qPrintable(text));
        }
    }
    std::printf("  real-time factor %.3f (%.1f s of speech in %.1f s)\n", decodeSeconds / audioSeconds, audioSeconds,
                decodeSeconds);

    const auto [quietClean, quietNoisy] = stopPathPass(list, paths, "the application's stop path, quiet");
    std::pair<Totals, Totals> loaded;
    double loadAtEnd = 0;
    {
        const BusyCores busy(busyThreads);
        loaded = stopPathPass(list, paths,
                              qPrintable(QStringLiteral("the stop path with %1 busy threads").arg(busyThreads)));
        loadAtEnd = loadAverage();
    }

    // A 10 s utterance captured in real time, through the whole builder with an assistant that
    // echoes, and a login shell that takes 1 s; a 5 ms timer watches the main thread.
    QTemporaryDir home;
    const QString shell = home.filePath(QStringLiteral("slow-login-shell"));
    {
        QFile script(shell);
        if (!script.open(QIODevice::WriteOnly))
            qFatal("could not write the login shell");
        script.write("#!/bin/sh\nsleep 1\nexec /bin/sh \"$@\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("SHELL", QFile::encodeName(shell));
    qputenv("CLAUDE_BIN_PATH", LUMORA_SOURCE_DIR "/tests/fixtures/quicktasks/fake-assistant");
    qputenv("FAKE_AGENT_SCENARIO", LUMORA_SOURCE_DIR "/tests/fixtures/quicktasks/scenarios/rewrite-echo");
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::Claude);
    AudioBuffer tenSeconds{dictationAudioFormat(), {}};
    for (const Recording &recording : list) {
        if (recording.name.startsWith(QStringLiteral("librivox")) && !recording.name.endsWith(QStringLiteral("+noise"))
            && tenSeconds.frameCount() < 16000 * 10)
            tenSeconds.data += recording.audio.data;
    }
    tenSeconds.data.truncate(16000 * 2 * 10);
    const QString tenPath = writeWav(folder, QStringLiteral("ten-seconds"), tenSeconds);
    // Noise makes the searches work hardest: the same speech with noise mixed in.
    const AudioBuffer tenNoisy = withNoise(tenSeconds, 1000);
    const QString tenNoisyPath = writeWav(folder, QStringLiteral("ten-seconds-noisy"), tenNoisy);
    // The raw decoder's own time for the same audio, on a thread of its own as the
    // application's decoder is (which processor a thread gets differs in speed by up to 2x on
    // a shared machine), then the stop path's; several rounds, so that one slow processor
    // does not make the figure.
    struct TenSecondRun {
        double rawSeconds = 0;
        QString rawText;
        StopResult stop;
        double load = 0;
    };
    const auto tenSecondRun = [&](const AudioBuffer &audio, const QString &path) {
        TenSecondRun run;
        std::thread([&] {
            RawDecoder raw;
            QElapsedTimer clock;
            clock.start();
            run.rawText = raw.decode(audio);
            run.rawSeconds = double(clock.nsecsElapsed()) / 1e9;
        }).join();
        run.stop = throughStop(path, audio, WavFileInput::Pace::RealTime);
        run.load = loadAverage();
        return run;
    };
    constexpr int tenSecondRounds = 3;
    QList<TenSecondRun> busyTen, quietTen, quietNoisyTen;
    {
        const BusyCores busy(busyThreads);
        for (int i = 0; i < tenSecondRounds; ++i)
            busyTen.append(tenSecondRun(tenSeconds, tenPath));
    }
    for (int i = 0; i < tenSecondRounds; ++i)
        quietTen.append(tenSecondRun(tenSeconds, tenPath));
    for (int i = 0; i < tenSecondRounds; ++i)
        quietNoisyTen.append(tenSecondRun(tenNoisy, tenNoisyPath));

    VoicePromptBuilder builder(std::make_shared<WavFileInput>(tenPath, WavFileInput::Pace::RealTime));
    qsizetype levels = 0;
    QObject::connect(&builder, &VoicePromptBuilder::audioLevelSample, &builder, [&levels] { ++levels; });
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start();
    bool started = false;
    async::whenFinished(builder.startRecording(), &builder, [&started](const QFuture<void> &) { started = true; });
    waitFor([&] { return started && levels >= (tenSeconds.frameCount() + 1023) / 1024; });
    QElapsedTimer stopClock;
    stopClock.start();
    QString draft;
    double draftSeconds = 0;
    async::whenFinished(builder.stopRecordingAndBuildPrompt(home.path(), std::nullopt), &builder,
                        [&](QFuture<QString> drafted) {
        draftSeconds = double(stopClock.nsecsElapsed()) / 1e9;
        try {
            draft = drafted.result();
        } catch (const std::exception &error) {
            draft = QStringLiteral("<%1>").arg(QString::fromUtf8(error.what()));
        }
    });
    waitFor([&] { return draftSeconds > 0; });
    ticker.stop();

    const Totals &loadedClean = loaded.first;
    const Totals &loadedNoisy = loaded.second;
    std::printf("\nword error rate          clean   noisy\n");
    std::printf("  raw decoder, whole    %5.3f   %5.3f\n", rawClean.rate(), rawNoisy.rate());
    std::printf("  stop path, quiet      %5.3f   %5.3f\n", quietClean.rate(), quietNoisy.rate());
    std::printf("  stop path, %2d busy    %5.3f   %5.3f   (load average %.1f)\n", busyThreads, loadedClean.rate(),
                loadedNoisy.rate(), loadAtEnd);
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    for (const auto &[title, runs] :
         {std::pair{"quiet", &std::as_const(quietTen)}, std::pair{"busy threads", &std::as_const(busyTen)},
          std::pair{"noise mixed in, quiet", &std::as_const(quietNoisyTen)}}) {
        std::printf("\n10 s utterance captured in real time, %s (load average %.1f at the end):\n", title,
                    runs->last().load);
        QList<double> stops, raws;
        for (const TenSecondRun &run : *runs) {
            stops.append(run.stop.stopSeconds);
            raws.append(run.rawSeconds);
            std::printf("  stop → transcript %5.2f s, raw decoder, whole %5.2f s  (%lld words%s)\n",
                        run.stop.stopSeconds, run.rawSeconds, static_cast<long long>(words(run.stop.text).size()),
                        run.stop.text == run.rawText ? ", the raw decoder's words" : ", NOT the raw decoder's words");
        }
        std::printf("  median: stop → transcript %.2f s, raw decoder %.2f s, ratio %.2f\n", median(stops), median(raws),
                    median(stops) / median(raws));
    }
    std::printf("\nthrough the builder, quiet (load average %.1f):\n", loadAverage());
    std::printf("  stop → draft (echo, 1 s login shell)  %.2f s  (%lld words)\n", draftSeconds,
                static_cast<long long>(words(draft).size()));
    std::printf("  longest 5 ms-timer gap on the main thread, start → draft: %.1f ms\n", double(longestGap) / 1e6);
    return 0;
}
