// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioBuffer.h"

#include <QString>

#include <functional>
#include <memory>

namespace lumora {

// One running capture from an input.
class AudioCapture {
public:
    // Called on the capture's own thread, once per block of about 1024 frames. It must not
    // wait for the main thread.
    using Tap = std::function<void(const AudioBuffer &)>;

    AudioCapture() = default;
    virtual ~AudioCapture() = default;
    AudioCapture(const AudioCapture &) = delete;
    AudioCapture &operator=(const AudioCapture &) = delete;

    // Starts delivering blocks to the tap; false when the capture could not start (nothing is
    // left running then). Call once.
    virtual bool start(Tap tap) = 0;
    // Stops; when it returns, the tap is not running and will not be called again. Safe to call
    // more than once and without a start.
    virtual void stop() = 0;
};

// Where dictation audio comes from: the desktop's default microphone (Qt Multimedia), or, in
// tests only, a recorded WAV file.
class AudioInput {
public:
    AudioInput() = default;
    virtual ~AudioInput() = default;
    AudioInput(const AudioInput &) = delete;
    AudioInput &operator=(const AudioInput &) = delete;

    // Whether there is an input to capture from; the desktop has no permission prompt for
    // microphones, so this is what "microphone access authorised" means here.
    virtual bool hasInputDevice() const = 0;
    // The default input's description as the desktop shows it; empty when there is none.
    virtual QString defaultInputName() const = 0;
    virtual std::unique_ptr<AudioCapture> makeCapture() const = 0;

    // The test-only variable naming a WAV file that stands in for the microphone; the
    // application never sets it.
    static constexpr const char *testRecordingVariable = "LUMORA_TEST_AUDIO_INPUT_WAV";

    // The microphone, or the recording named by testRecordingVariable (played in real time).
    static std::shared_ptr<AudioInput> system();
};

} // namespace lumora
