// SPDX-License-Identifier: MIT
#include "platform/audio/ThreadedAudioCapture.h"

#include <QLoggingCategory>

#include <condition_variable>
#include <mutex>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAudio)

namespace lumora {

// What the caller and the capture thread share; it outlives whichever of them goes first.
struct ThreadedAudioCapture::Link {
    std::mutex lock;
    std::condition_variable opened;
    std::optional<bool> openResult; // under lock
    // Held while a block is handed to the tap, so that once stop() has set `closed` no tap
    // call is running or will run.
    std::mutex tapLock;
    bool closed = false; // under tapLock
    Tap tap;
};

ThreadedAudioCapture::ThreadedAudioCapture(ProducerFactory makeProducer) : m_makeProducer(std::move(makeProducer)) {}

ThreadedAudioCapture::~ThreadedAudioCapture()
{
    stop();
}

bool ThreadedAudioCapture::start(Tap tap)
{
    if (m_thread)
        return false;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("audio capture"));
    m_thread->start(QThread::TimeCriticalPriority);
    // The producer moves to the capture thread before it opens, so that the devices and
    // timers it makes belong to that thread.
    m_producer = m_makeProducer().release();
    m_producer->moveToThread(m_thread.get());
    m_link = std::make_shared<Link>();
    m_link->tap = std::move(tap);
    AudioProducer *producer = m_producer;
    QMetaObject::invokeMethod(producer, [producer, link = m_link] {
        const bool opened = producer->open([link](const AudioBuffer &buffer) {
            const std::lock_guard lock(link->tapLock);
            if (!link->closed)
                link->tap(buffer);
        });
        const std::lock_guard lock(link->lock);
        link->openResult = opened;
        link->opened.notify_all();
    });
    bool opened = false;
    {
        std::unique_lock lock(m_link->lock);
        if (m_link->opened.wait_for(lock, openLimit, [this] { return m_link->openResult.has_value(); }))
            opened = *m_link->openResult;
        else
            qCWarning(lcAudio) << "The audio input did not open within" << openLimit.count() << "ms";
    }
    if (!opened)
        stop();
    return opened;
}

void ThreadedAudioCapture::stop()
{
    if (!m_thread)
        return;
    {
        const std::lock_guard lock(m_link->tapLock);
        m_link->closed = true;
    }
    // The thread's own last step, after the producer; queued behind an open() still running.
    if (AudioProducer *producer = std::exchange(m_producer, nullptr)) {
        QMetaObject::invokeMethod(producer, [producer] {
            delete producer;
            QThread::currentThread()->quit();
        });
    } else {
        m_thread->quit();
    }
    if (!m_thread->wait(QDeadlineTimer(closeLimit))) {
        // Still inside the producer: the thread goes once it comes back.
        qCWarning(lcAudio) << "The audio input did not close within" << closeLimit.count()
                           << "ms; left to end by itself";
        QThread *thread = m_thread.release();
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        if (thread->isFinished())
            thread->deleteLater();
    }
    m_thread.reset();
    m_link.reset();
}

} // namespace lumora
