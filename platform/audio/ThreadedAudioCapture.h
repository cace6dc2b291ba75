// SPDX-License-Identifier: MIT
#pragma once

#include "platform/audio/AudioInput.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace lumora {

// What produces audio blocks on the capture thread; opened and destroyed on that thread.
class AudioProducer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts producing blocks for the tap; false when that is impossible.
    virtual bool open(AudioCapture::Tap tap) = 0;
};

// A capture whose producer lives on a thread of its own, so that a busy main thread never
// holds up the audio. start() and stop() wait for the producer to open and to be destroyed,
// but only for a while: a device or file that hangs the capture thread (a sound server that
// does not answer, a FIFO) must not hang the caller. A capture thread given up on that way
// ends by itself whenever its producer returns, and its blocks never reach the tap again.
class ThreadedAudioCapture final : public AudioCapture {
public:
    using ProducerFactory = std::function<std::unique_ptr<AudioProducer>()>;

    static constexpr std::chrono::milliseconds openLimit{5000};
    static constexpr std::chrono::milliseconds closeLimit{2000};

    explicit ThreadedAudioCapture(ProducerFactory makeProducer);
    ~ThreadedAudioCapture() override;

    bool start(Tap tap) override;
    void stop() override;

private:
    struct Link;

    ProducerFactory m_makeProducer;
    std::unique_ptr<QThread> m_thread;
    AudioProducer *m_producer = nullptr; // lives on m_thread
    std::shared_ptr<Link> m_link;
};

} // namespace lumora
