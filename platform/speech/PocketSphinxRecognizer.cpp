// SPDX-License-Identifier: MIT
#include "platform/speech/PocketSphinxRecognizer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QThread>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <atomic>
#include <mutex>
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

class PocketSphinxDecoderHost;

// What the decoder thread shares with the host: whether the application is going (every step
// still queued then returns at once), and the way back to the main thread for as long as the
// host exists.
struct PocketSphinxDecoderLink {
    std::atomic<bool> closing{false};
    std::mutex lock;
    PocketSphinxDecoderHost *host = nullptr; // under lock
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
    explicit PocketSphinxDecoder(std::shared_ptr<PocketSphinxDecoderLink> link) : m_link(std::move(link)) {}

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
        // The live pass (the decoder's first search) has no flat second pass: ending an
        // utterance runs the search's closing passes over all of its audio, and the live
        // pass's result is never used, so ending it must cost nothing. The whole-utterance
        // pass, a second search over the same model, has the flat pass a decoder given the
        // recording runs; made last, it keeps the utterance's features, which that pass needs.
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                               dict.constData(), "-logfn", "/dev/null", "-fwdflat", "no", nullptr);
        m_decoder = m_config ? ps_init(m_config) : nullptr;
        if (!m_decoder || !addWholeUtteranceSearch()) {
            qCWarning(lcSpeech) << "could not load the speech model from" << modelDirectory;
            modelLoadFailed = true;
            return false;
        }
        const feat_t *features = ps_get_feat(m_decoder);
        m_initialMeans.assign(features->cmn_struct->cmn_mean,
                              features->cmn_struct->cmn_mean + features->cmn_struct->veclen);
        m_wholeUtteranceCmn = features->cmn;
        m_wholeUtteranceAgc = features->agc;
        return true;
    }

    bool addWholeUtteranceSearch()
    {
        m_liveSearch = QByteArray(ps_get_search(m_decoder));
        ngram_model_set_iter_t *models = ngram_model_set_iter(ps_get_lm(m_decoder, m_liveSearch.constData()));
        ngram_model_t *model = models ? ngram_model_set_iter_model(models, nullptr) : nullptr;
        if (models)
            ngram_model_set_iter_free(models);
        cmd_ln_set_boolean_r(m_config, "-fwdflat", TRUE);
        return model && ps_set_lm(m_decoder, wholeUtteranceSearch, model) == 0;
    }

    void begin(const std::shared_ptr<PocketSphinxSessionState> &session)
    {
        if (session->cancelled || m_link->closing)
            return;
        if (!load()) {
            // Only the session during which the load failed hears of it; later ones are not
            // started (isAvailable() is false from now on).
            report(session, {std::nullopt, false, QStringLiteral("The speech model could not be loaded.")});
            return;
        }
        if (m_current)
            ps_end_utt(m_decoder);
        m_current = session;
        m_hypothesis.clear();
        m_audio.clear();
        // Live decoding starts from the model's own estimates (means and noise level), not from
        // the last utterance's.
        cmn_live_set(ps_get_feat(m_decoder)->cmn_struct, m_initialMeans.data());
        ps_start_stream(m_decoder);
        ps_start_utt(m_decoder);
    }

    void feed(const std::shared_ptr<PocketSphinxSessionState> &session, const AudioBuffer &buffer)
    {
        if (!isCurrent(session))
            return;
        if (buffer.format != dictationAudioFormat()) {
            abandon();
            report(session,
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
        if (!decode(session, reinterpret_cast<const int16 *>(buffer.data.constData()), frames, false))
            return;
        int32 score = 0;
        const char *hypothesis = ps_get_hyp(m_decoder, &score);
        const QString text = QString::fromUtf8(hypothesis ? hypothesis : "");
        if (text != m_hypothesis) {
            m_hypothesis = text;
            qCDebug(lcSpeech) << "partial result:" << wordCount(text) << "words";
            report(session, {text, false, std::nullopt});
        }
    }

    void end(const std::shared_ptr<PocketSphinxSessionState> &session)
    {
        if (!isCurrent(session))
            return;
        ps_end_utt(m_decoder); // the live pass: nothing is searched again (see load())
        m_current.reset();
        const QByteArray audio = std::exchange(m_audio, QByteArray());
        const qint64 frames = audio.size() / 2;
        qCDebug(lcSpeech) << "decoding the whole utterance:" << double(frames) / 16000.0 << "s of audio";
        // Decoding blocks switches the features to running normalisation for good, which
        // would carry the live pass's estimate (made from however much of the audio it had
        // reached) into this pass; the noise level would carry over too. This pass starts as
        // a fresh decoder does: the whole utterance normalised as the model asks (over all of
        // its audio), a new stream, so its words are those of a decoder given the recording.
        feat_t *features = ps_get_feat(m_decoder);
        features->cmn = m_wholeUtteranceCmn;
        features->agc = m_wholeUtteranceAgc;
        ps_set_search(m_decoder, wholeUtteranceSearch);
        ps_start_stream(m_decoder);
        ps_start_utt(m_decoder);
        const bool decoded = decode(session, reinterpret_cast<const int16 *>(audio.constData()), frames, true);
        ps_end_utt(m_decoder);
        int32 score = 0;
        const char *hypothesis = decoded ? ps_get_hyp(m_decoder, &score) : nullptr;
        const QString text = QString::fromUtf8(hypothesis ? hypothesis : "");
        ps_set_search(m_decoder, m_liveSearch.constData());
        if (!decoded)
            return;
        qCDebug(lcSpeech) << "final result:" << wordCount(text) << "words after" << double(frames) / 16000.0
                          << "s of audio";
        report(session, {text, true, std::nullopt});
    }

private:
    // False when the session was cancelled or the application is going meanwhile: then
    // nothing of it is reported.
    bool decode(const std::shared_ptr<PocketSphinxSessionState> &session, const int16 *samples, qint64 frames,
                bool wholeUtterance)
    {
        QElapsedTimer clock;
        clock.start();
        ps_process_raw(m_decoder, samples, size_t(frames), FALSE, wholeUtterance ? TRUE : FALSE);
        const auto stopped = [&] { return session->cancelled || m_link->closing; };
        if (session->pace > 0) {
            // In short steps, so that a cancel or a quit is not held up by the slowing.
            const qint64 due = qint64(double(frames) / 16000.0 / session->pace * 1e9);
            while (!stopped() && clock.nsecsElapsed() < due)
                std::this_thread::sleep_for(std::min(std::chrono::nanoseconds(due - clock.nsecsElapsed()),
                                                     std::chrono::nanoseconds(std::chrono::milliseconds(10))));
        }
        return !stopped();
    }

    void report(const std::shared_ptr<PocketSphinxSessionState> &session, SpeechRecognitionUpdate update);

    bool isCurrent(const std::shared_ptr<PocketSphinxSessionState> &session)
    {
        if (session != m_current)
            return false;
        if (session->cancelled || m_link->closing) {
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

    static constexpr const char *wholeUtteranceSearch = "whole utterance";

    const std::shared_ptr<PocketSphinxDecoderLink> m_link;
    cmd_ln_t *m_config = nullptr;
    QByteArray m_liveSearch; // the decoder's first search
    ps_decoder_t *m_decoder = nullptr;
    std::vector<mfcc_t> m_initialMeans;
    cmn_type_t m_wholeUtteranceCmn = CMN_NONE;
    agc_type_t m_wholeUtteranceAgc = AGC_NONE;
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
        m_link->host = this;
        m_thread->setObjectName(QStringLiteral("speech decoder"));
        m_decoder = new PocketSphinxDecoder(m_link);
        m_decoder->moveToThread(m_thread);
        m_thread->start();
    }

    // The application is going: nothing more is decoded or reported. A decode under way (the
    // whole of a long utterance takes seconds, more on a busy machine) is waited for briefly
    // only; the quit does not wait for it to finish.
    ~PocketSphinxDecoderHost() override
    {
        m_link->closing = true;
        {
            std::lock_guard lock(m_link->lock);
            m_link->host = nullptr;
        }
        // Queued steps are not waited for (each would return at once now): the thread's event
        // loop ends after the step under way, and the decoder goes with the thread stopped.
        m_thread->quit();
        if (m_thread->wait(QDeadlineTimer(shutdownWaitMilliseconds))) {
            delete m_decoder;
            delete m_thread;
            return;
        }
        // Deleting a running thread would end the program; it is left to finish on its own.
        qCWarning(lcSpeech) << "the speech decoder did not stop within" << shutdownWaitMilliseconds
                            << "ms at exit; it ends with the program";
    }

    template <typename Step>
    void post(Step step)
    {
        QMetaObject::invokeMethod(m_decoder, [decoder = m_decoder, step = std::move(step)] { step(*decoder); });
    }

    // Decoder thread → main thread; called under the link's lock, so the host is still there.
    void report(const std::shared_ptr<PocketSphinxSessionState> &session, SpeechRecognitionUpdate update)
    {
        QMetaObject::invokeMethod(this, [session, update = std::move(update)] {
            if (session->context && !session->cancelled)
                session->handler(update);
        });
    }

private:
    static constexpr int shutdownWaitMilliseconds = 2000;

    const std::shared_ptr<PocketSphinxDecoderLink> m_link = std::make_shared<PocketSphinxDecoderLink>();
    QThread *m_thread = new QThread;
    PocketSphinxDecoder *m_decoder;
};

void PocketSphinxDecoder::report(const std::shared_ptr<PocketSphinxSessionState> &session,
                                 SpeechRecognitionUpdate update)
{
    std::lock_guard lock(m_link->lock);
    if (m_link->host)
        m_link->host->report(session, std::move(update));
}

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
