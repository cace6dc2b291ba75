// SPDX-License-Identifier: MIT
#include "platform/speech/PocketSphinxRecognizer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QElapsedTimer>
#include <QThread>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <atomic>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcSpeech, "lumora.speech", QtWarningMsg)

namespace lumora {
namespace {

const QString modelDirectory = QStringLiteral(LUMORA_POCKETSPHINX_MODEL_DIR "/en-us");
const QString acousticModel = modelDirectory + QStringLiteral("/en-us");
const QString languageModel = modelDirectory + QStringLiteral("/en-us.lm.bin");
const QString dictionary = modelDirectory + QStringLiteral("/cmudict-en-us.dict");

std::atomic<bool> modelLoadFailed{false};

} // namespace

// What a session shares between the thread that appends audio, the decoder thread and the
// main thread.
struct PocketSphinxSessionState {
    QPointer<QObject> context; // read on the main thread only
    SpeechRecognizer::UpdateHandler handler;
    std::atomic<bool> cancelled{false};
    // The audio has ended: the whole utterance is decoded in one pass next, so blocks still
    // queued are only kept, not decoded live.
    std::atomic<bool> ending{false};
    // Tests only: the decoder's speed as a fraction of real time (0: as fast as it can).
    double pace = 0;
};

namespace {

QString formatDescription(const QAudioFormat &format)
{
    const char *sample = "an unknown sample format";
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8: sample = "8-bit"; break;
    case QAudioFormat::Int16: sample = "16-bit"; break;
    case QAudioFormat::Int32: sample = "32-bit"; break;
    case QAudioFormat::Float: sample = "32-bit float"; break;
    default: break;
    }
    const int channels = format.channelCount();
    return QStringLiteral("%1 Hz %2 %3")
        .arg(format.sampleRate())
        .arg(channels == 1       ? QStringLiteral("mono")
                 : channels == 2 ? QStringLiteral("stereo")
                                 : QStringLiteral("%1-channel").arg(channels),
             QLatin1String(sample));
}

QString wordCount(const QString &text)
{
    return QString::number(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

} // namespace

// Owns the decoder; lives on the decoder thread. Every call arrives as a queued call, so the
// sessions' begin/feed/end steps run in the order they were made. The partial results come
// from decoding the audio as it arrives; the final result decodes the whole utterance again
// in one pass, which normalises it over all of its audio (more accurate than the running
// estimate of live decoding, and independent of the utterances before it).
class PocketSphinxDecoder final : public QObject {
public:
    using Report = std::function<void(const std::shared_ptr<PocketSphinxSessionState> &, SpeechRecognitionUpdate)>;

    explicit PocketSphinxDecoder(Report report) : m_report(std::move(report)) {}

    ~PocketSphinxDecoder() override
    {
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
    }

    bool load()
    {
        if (m_decoder)
            return true;
        if (modelLoadFailed)
            return false;
        const QByteArray hmm = QFile::encodeName(acousticModel);
        const QByteArray lm = QFile::encodeName(languageModel);
        const QByteArray dict = QFile::encodeName(dictionary);
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                               dict.constData(), "-logfn", "/dev/null", nullptr);
        m_decoder = m_config ? ps_init(m_config) : nullptr;
        if (!m_decoder) {
            qCWarning(lcSpeech) << "could not load the speech model from" << modelDirectory;
            modelLoadFailed = true;
            return false;
        }
        const cmn_t *cmn = ps_get_feat(m_decoder)->cmn_struct;
        m_initialMeans.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
        return true;
    }

    void begin(const std::shared_ptr<PocketSphinxSessionState> &session)
    {
        if (session->cancelled)
            return;
        if (!load()) {
            // Only the session during which the load failed hears of it; later ones are not
            // started (isAvailable() is false from now on).
            m_report(session, {std::nullopt, false, QStringLiteral("The speech model could not be loaded.")});
            return;
        }
        if (m_current)
            ps_end_utt(m_decoder);
        m_current = session;
        m_hypothesis.clear();
        m_audio.clear();
        // Live decoding starts from the model's own estimate, not from the last utterance's.
        cmn_live_set(ps_get_feat(m_decoder)->cmn_struct, m_initialMeans.data());
        ps_start_utt(m_decoder);
    }

    void feed(const std::shared_ptr<PocketSphinxSessionState> &session, const AudioBuffer &buffer)
    {
        if (!isCurrent(session))
            return;
        if (buffer.format != dictationAudioFormat()) {
            abandon();
            m_report(session,
                     {std::nullopt, false,
                      QStringLiteral("The audio input delivers %1 audio; speech is decoded from 16 kHz mono "
                                     "16-bit audio only.")
                          .arg(formatDescription(buffer.format))});
            return;
        }
        m_audio += buffer.data;
        if (session->ending)
            return; // the final pass decodes it
        const qint64 frames = buffer.frameCount();
        decode(session, reinterpret_cast<const int16 *>(buffer.data.constData()), frames, false);
        int32 score = 0;
        const char *hypothesis = ps_get_hyp(m_decoder, &score);
        const QString text = QString::fromUtf8(hypothesis ? hypothesis : "");
        if (text != m_hypothesis) {
            m_hypothesis = text;
            qCDebug(lcSpeech) << "partial result:" << wordCount(text) << "words";
            m_report(session, {text, false, std::nullopt});
        }
    }

    void end(const std::shared_ptr<PocketSphinxSessionState> &session)
    {
        if (!isCurrent(session))
            return;
        ps_end_utt(m_decoder);
        m_current.reset();
        const QByteArray audio = std::exchange(m_audio, QByteArray());
        const qint64 frames = audio.size() / 2;
        ps_start_utt(m_decoder);
        decode(session, reinterpret_cast<const int16 *>(audio.constData()), frames, true);
        ps_end_utt(m_decoder);
        int32 score = 0;
        const char *hypothesis = ps_get_hyp(m_decoder, &score);
        const QString text = QString::fromUtf8(hypothesis ? hypothesis : "");
        qCDebug(lcSpeech) << "final result:" << wordCount(text) << "words after" << double(frames) / 16000.0
                          << "s of audio";
        m_report(session, {text, true, std::nullopt});
    }

private:
    void decode(const std::shared_ptr<PocketSphinxSessionState> &session, const int16 *samples, qint64 frames,
                bool wholeUtterance)
    {
        QElapsedTimer clock;
        clock.start();
        ps_process_raw(m_decoder, samples, size_t(frames), FALSE, wholeUtterance ? TRUE : FALSE);
        if (session->pace > 0) {
            const auto due = std::chrono::nanoseconds(qint64(double(frames) / 16000.0 / session->pace * 1e9));
            const auto spent = std::chrono::nanoseconds(clock.nsecsElapsed());
            if (due > spent)
                std::this_thread::sleep_for(due - spent);
        }
    }

    bool isCurrent(const std::shared_ptr<PocketSphinxSessionState> &session)
    {
        if (session != m_current)
            return false;
        if (session->cancelled) {
            abandon();
            return false;
        }
        return true;
    }

    void abandon()
    {
        ps_end_utt(m_decoder);
        m_current.reset();
        m_audio.clear();
    }

    Report m_report;
    cmd_ln_t *m_config = nullptr;
    ps_decoder_t *m_decoder = nullptr;
    std::vector<mfcc_t> m_initialMeans;
    std::shared_ptr<PocketSphinxSessionState> m_current;
    QString m_hypothesis;
    // The current utterance's audio, for the final pass.
    QByteArray m_audio;
};

// Lives on the main thread for as long as the application object; owns the decoder thread.
class PocketSphinxDecoderHost final : public QObject {
public:
    static PocketSphinxDecoderHost *shared()
    {
        static QPointer<PocketSphinxDecoderHost> host;
        if (!host)
            host = new PocketSphinxDecoderHost(QCoreApplication::instance());
        return host;
    }

    explicit PocketSphinxDecoderHost(QObject *parent) : QObject(parent)
    {
        m_thread.setObjectName(QStringLiteral("speech decoder"));
        m_decoder =
            new PocketSphinxDecoder([this](const std::shared_ptr<PocketSphinxSessionState> &session,
                                           SpeechRecognitionUpdate update) { report(session, std::move(update)); });
        m_decoder->moveToThread(&m_thread);
        m_thread.start();
    }

    ~PocketSphinxDecoderHost() override
    {
        PocketSphinxDecoder *decoder = m_decoder;
        QMetaObject::invokeMethod(
            decoder, [decoder] { delete decoder; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    template <typename Step>
    void post(Step step)
    {
        QMetaObject::invokeMethod(m_decoder, [decoder = m_decoder, step = std::move(step)] { step(*decoder); });
    }

private:
    // Decoder thread → main thread.
    void report(const std::shared_ptr<PocketSphinxSessionState> &session, SpeechRecognitionUpdate update)
    {
        QMetaObject::invokeMethod(this, [session, update = std::move(update)] {
            if (session->context && !session->cancelled)
                session->handler(update);
        });
    }

    QThread m_thread;
    PocketSphinxDecoder *m_decoder;
};

namespace {

class PocketSphinxSession final : public SpeechRecognitionSession {
public:
    PocketSphinxSession(PocketSphinxDecoderHost *host, std::shared_ptr<PocketSphinxSessionState> state)
        : m_host(host), m_state(std::move(state))
    {
    }

    void appendAudio(const AudioBuffer &buffer) override
    {
        if (m_state->cancelled)
            return;
        m_host->post([state = m_state, buffer](PocketSphinxDecoder &decoder) { decoder.feed(state, buffer); });
    }

    void endAudio() override
    {
        m_state->ending = true;
        m_host->post([state = m_state](PocketSphinxDecoder &decoder) { decoder.end(state); });
    }

    void cancel() override { m_state->cancelled = true; }

private:
    // The host outlives every session: both end with the application object, and sessions are
    // only used while a capture runs.
    PocketSphinxDecoderHost *m_host;
    std::shared_ptr<PocketSphinxSessionState> m_state;
};

} // namespace

bool PocketSphinxRecognizer::isAvailable()
{
    if (modelLoadFailed)
        return false;
    for (const QString &path : {acousticModel, languageModel, dictionary}) {
        if (!QFileInfo::exists(path))
            return false;
    }
    return true;
}

PocketSphinxRecognizer::PocketSphinxRecognizer() : m_host(PocketSphinxDecoderHost::shared()) {}

void PocketSphinxRecognizer::preload()
{
    if (isAvailable())
        PocketSphinxDecoderHost::shared()->post([](PocketSphinxDecoder &decoder) { decoder.load(); });
}

std::shared_ptr<SpeechRecognitionSession> PocketSphinxRecognizer::startSession(QObject *context, UpdateHandler handler)
{
    auto state = std::make_shared<PocketSphinxSessionState>();
    state->context = context;
    state->handler = std::move(handler);
    state->pace = qEnvironmentVariable(testDecoderPaceVariable).toDouble();
    m_host->post([state](PocketSphinxDecoder &decoder) { decoder.begin(state); });
    return std::make_shared<PocketSphinxSession>(m_host, state);
}

void SpeechRecognizer::preloadOnDevice()
{
    PocketSphinxRecognizer::preload();
}

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::createOnDevice()
{
    if (!PocketSphinxRecognizer::isAvailable())
        return nullptr;
    return std::make_unique<PocketSphinxRecognizer>();
}

} // namespace lumora
