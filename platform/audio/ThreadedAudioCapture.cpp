// SPDX-License-Identifier: MIT
#include "platform/audio/ThreadedAudioCapture.h"

namespace lumora {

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
    bool opened = false;
    AudioProducer *producer = m_producer;
    QMetaObject::invokeMethod(
        producer, [producer, &opened, &tap] { opened = producer->open(std::move(tap)); },
        Qt::BlockingQueuedConnection);
    if (!opened)
        stop();
    return opened;
}

void ThreadedAudioCapture::stop()
{
    if (!m_thread)
        return;
    if (m_producer) {
        AudioProducer *producer = m_producer;
        m_producer = nullptr;
        QMetaObject::invokeMethod(producer, [producer] { delete producer; }, Qt::BlockingQueuedConnection);
    }
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

} // namespace lumora
