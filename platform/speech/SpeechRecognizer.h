// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace lumora {

// One report of a recognition session: the best text so far (or the final text), or an error.
struct SpeechRecognitionUpdate {
    std::optional<QString> text;
    bool isFinal = false;
    std::optional<QString> errorDescription;
};

// One utterance being recognised. Audio may be appended from any thread (the capture
// thread); the session hands it to the decoder without waiting for it.
class SpeechRecognitionSession {
public:
    SpeechRecognitionSession() = default;
    virtual ~SpeechRecognitionSession() = default;
    SpeechRecognitionSession(const SpeechRecognitionSession &) = delete;
    SpeechRecognitionSession &operator=(const SpeechRecognitionSession &) = delete;

    // Any thread.
    virtual void appendAudio(const AudioBuffer &buffer) = 0;
    // No more audio: the final result follows once everything appended has been decoded;
    // however busy the machine, no appended audio is left out of it.
    virtual void endAudio() = 0;
    // Nothing more is decoded or reported; audio still queued is dropped.
    virtual void cancel() = 0;
};

// On-device speech recognition. Updates reach the handler on the main thread, partial ones
// while audio is decoded and one final one after endAudio(); never after cancel() or once
// the context object is gone.
class SpeechRecognizer {
public:
    using UpdateHandler = std::function<void(const SpeechRecognitionUpdate &)>;

    SpeechRecognizer() = default;
    virtual ~SpeechRecognizer() = default;
    SpeechRecognizer(const SpeechRecognizer &) = delete;
    SpeechRecognizer &operator=(const SpeechRecognizer &) = delete;

    // Main thread.
    virtual std::shared_ptr<SpeechRecognitionSession> startSession(QObject *context, UpdateHandler handler) = 0;

    // The offline English recogniser; nothing when its model is not installed or could not
    // be loaded before.
    static std::unique_ptr<SpeechRecognizer> createOnDevice();
    // Starts loading the offline recogniser's model in the background; returns at once.
    static void preloadOnDevice();

    // The test-only variable that slows the offline decoder down to the given fraction of
    // real time (for example 0.5), as a busy machine would; the application never sets it.
    static constexpr const char *testDecoderPaceVariable = "LUMORA_TEST_SPEECH_DECODER_PACE";
};

} // namespace lumora
