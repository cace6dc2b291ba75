// SPDX-License-Identifier: MIT
#include "agents/voice/VoicePromptTranscriber.h"

#include "agents/voice/VoicePromptDraftError.h"
#include "agents/voice/VoicePromptInputSource.h"

namespace lumora {

VoicePromptTranscriber::VoicePromptTranscriber(std::shared_ptr<AudioInput> input, RecognizerFactory makeRecognizer,
                                               QObject *parent)
    : QObject(parent), m_input(std::move(input)), m_makeRecognizer(std::move(makeRecognizer))
{
    // Registered so that AudioLevelSample can travel through queued signal connections.
    qRegisterMetaType<AudioLevelSample>();
}

VoicePromptTranscriber::~VoicePromptTranscriber()
{
    // Stopping the capture here keeps the capture thread's tap from using this object after it is
    // gone. Any waiting stop fails with Cancelled.
    cancel();
}

void VoicePromptTranscriber::startRecording()
{
    // Discards any earlier recording and fails its waiting stop first.
    cancel();
    m_currentInputSourceName = VoicePromptInputSource::defaultInputSourceName(*m_input);
    auto recognizer = m_makeRecognizer();
    // A missing recognizer fails before any capture starts.
    if (!recognizer)
        throw VoicePromptDraftError::speechRecognitionUnavailable();

    m_recognizer = std::move(recognizer);
    m_capture = m_input->makeCapture();
    m_completedSegments.clear();
    m_currentSegment.clear();
    m_latestTranscript.clear();
    m_recognitionError.reset();
    m_isStopping = false;
    // The session exists before the capture starts, so the first buffers already have one to feed.
    startRecognitionSegment();

    // Runs on the capture thread: it touches only the session slot (under its lock) and posts
    // level samples. The capture is stopped before this object goes, so `this` outlives it.
    auto tap = [slot = m_sessionSlot, self = this](const AudioBuffer &buffer) {
        // The session is copied under the lock and fed outside it, so the main thread can swap
        // sessions without waiting on recognition.
        std::shared_ptr<SpeechRecognitionSession> session;
        {
            std::lock_guard lock(slot->lock);
            session = slot->session;
        }
        if (session)
            session->appendAudio(buffer);
        if (const auto sample = AudioLevelMeter::levelSample(buffer)) {
            // Posted to this object's thread. The sample is emitted there only while capture is on
            // and not stopping, so samples queued before a stop or cancel are dropped.
            QMetaObject::invokeMethod(self, [self, sample = *sample] {
                if (self->m_capture && !self->m_isStopping)
                    Q_EMIT self->audioLevelSample(sample);
            });
        }
    };
    if (!m_capture->start(std::move(tap))) {
        // Resets the recognizer and session created above before reporting the failure.
        cancel();
        throw VoicePromptDraftError::recordingFailed(QStringLiteral("Could not start microphone capture."));
    }
}

QFuture<QString> VoicePromptTranscriber::stopRecording()
{
    // There is nothing to stop without a capture, and a second stop while one is waiting fails
    // with Cancelled.
    if (!m_capture || m_isStopping)
        return async::failed<QString>(VoicePromptDraftError::cancelled());
    m_isStopping = true;
    // The words of the open segment survive even when no final result follows.
    const qsizetype completedBefore = m_completedSegments.size();
    finalizeCurrentSegment();
    // This records where the open segment's words landed. For example, with 2 completed segments,
    // a kept open segment gets index 2. An empty open segment, or one equal to the last kept
    // segment, gives -1.
    m_stopSegmentIndex = m_completedSegments.size() > completedBefore ? completedBefore : -1;
    m_capture->stop();
    detachSessionFromCapture();
    m_pendingStop.emplace();
    QFuture<QString> future = m_pendingStop->future();
    if (m_session)
        m_session->endAudio(); // the recogniser answers with the segment's final result
    else
        settleStop();
    return future;
}

void VoicePromptTranscriber::cancel()
{
    tearDown();
    m_completedSegments.clear();
    m_currentSegment.clear();
    m_latestTranscript.clear();
    m_recognitionError.reset();
    // The promise is moved out before it fails, so m_pendingStop is already empty while the
    // failure is delivered.
    if (auto stop = std::exchange(m_pendingStop, std::nullopt))
        stop->fail(VoicePromptDraftError::cancelled());
}

void VoicePromptTranscriber::startRecognitionSegment()
{
    // After tearDown there is no recognizer and no new segment.
    if (!m_recognizer)
        return;
    // The tap is cut off before the old session ends, so it never feeds a session that has ended.
    detachSessionFromCapture();
    if (m_session) {
        m_session->endAudio();
        m_session->cancel();
    }
    // Every update is tagged with its segment's id, so handleRecognitionUpdate can drop results
    // from sessions that were replaced.
    const QUuid segment = QUuid::createUuid();
    m_segmentID = segment;
    m_session = m_recognizer->startSession(
        this, [this, segment](const SpeechRecognitionUpdate &update) { handleRecognitionUpdate(segment, update); });
    {
        std::lock_guard lock(m_sessionSlot->lock);
        m_sessionSlot->session = m_session;
    }
}

void VoicePromptTranscriber::detachSessionFromCapture()
{
    std::lock_guard lock(m_sessionSlot->lock);
    m_sessionSlot->session.reset();
}

void VoicePromptTranscriber::finalizeCurrentSegment()
{
    const QString text = m_currentSegment.trimmed();
    // A segment equal to the last kept one is not added again.
    if (!text.isEmpty() && (m_completedSegments.isEmpty() || m_completedSegments.last() != text))
        m_completedSegments.append(text);
    m_currentSegment.clear();
    updateLatestTranscript();
}

void VoicePromptTranscriber::updateLatestTranscript()
{
    QStringList parts;
    // For example, completed "hello" and "world" with " again " open give "hello world again".
    for (const QString &segment : m_completedSegments + QStringList{m_currentSegment}) {
        const QString text = segment.trimmed();
        if (!text.isEmpty())
            parts.append(text);
    }
    m_latestTranscript = parts.join(QLatin1Char(' '));
}

void VoicePromptTranscriber::handleRecognitionUpdate(const QUuid &segment, const SpeechRecognitionUpdate &update)
{
    if (segment != m_segmentID)
        return; // a late result of a segment that has been replaced
    if (update.text) {
        // This branch applies only after a stop that kept the open segment's words.
        if (m_isStopping && m_stopSegmentIndex >= 0) {
            // The stop already kept this segment's words; what the recogniser says about the
            // same segment afterwards (its final result may differ from the last partial one)
            // replaces them rather than standing after them.
            const QString text = update.text->trimmed();
            if (!text.isEmpty())
                m_completedSegments[m_stopSegmentIndex] = text;
            updateLatestTranscript();
        } else {
            m_currentSegment = *update.text;
            updateLatestTranscript();
        }
        // A final result during capture closes the segment and starts a new session. During a stop
        // it settles the stop. After tearDown it only records the text.
        if (update.isFinal) {
            if (m_isStopping) {
                finalizeCurrentSegment();
                settleStop();
            } else if (m_capture) {
                finalizeCurrentSegment();
                startRecognitionSegment();
            }
            return;
        }
    }
    if (!update.errorDescription)
        return;
    // The words so far are kept before the error is noted.
    finalizeCurrentSegment();
    m_recognitionError = *update.errorDescription;
    if (m_isStopping) {
        settleStop();
        return;
    }
    // Recognition errors during capture are not reported now: recognition goes on in a new
    // segment, and the error is the stop's answer if no words come at all.
    if (m_capture)
        startRecognitionSegment();
}

void VoicePromptTranscriber::settleStop()
{
    if (!m_pendingStop)
        return;
    // Words take precedence over a recognition error, and an error over an empty transcription. So
    // an error counts only when nothing at all was recognised.
    const QString transcript = m_latestTranscript.trimmed();
    if (!transcript.isEmpty())
        completeStop(transcript);
    else if (m_recognitionError)
        failStop(std::make_exception_ptr(VoicePromptDraftError::recordingFailed(*m_recognitionError)));
    else
        failStop(std::make_exception_ptr(VoicePromptDraftError::emptyTranscription()));
}

void VoicePromptTranscriber::tearDown()
{
    // The capture stops first, then the tap loses its session, and only then does the session end.
    if (m_capture)
        m_capture->stop();
    detachSessionFromCapture();
    if (m_session) {
        m_session->endAudio();
        m_session->cancel();
    }
    m_capture.reset();
    m_recognizer.reset();
    m_session.reset();
    m_isStopping = false;
    // A stop index left from a finished stop must not rewrite segments of the next recording.
    m_stopSegmentIndex = -1;
}

void VoicePromptTranscriber::completeStop(const QString &transcript)
{
    // The transcriber is torn down before the stop settles.
    tearDown();
    if (auto stop = std::exchange(m_pendingStop, std::nullopt))
        stop->resolve(transcript);
}

void VoicePromptTranscriber::failStop(const std::exception_ptr &error)
{
    tearDown();
    if (auto stop = std::exchange(m_pendingStop, std::nullopt))
        stop->fail(error);
}

} // namespace lumora
