// SPDX-License-Identifier: MIT
#include "common/FailedWriteRetry.h"

namespace lumora {

FailedWriteRetry::FailedWriteRetry(std::function<void()> write, QObject *parent)
    : QObject(parent), m_write(std::move(write))
{
    m_timer.setSingleShot(true);
    // The timer only calls the write, which then reports through failed() or succeeded(), and
    // those schedule or cancel the next attempt.
    connect(&m_timer, &QTimer::timeout, this, [this] { m_write(); });
}

void FailedWriteRetry::failed()
{
    // A failure while a retry waits neither reschedules it nor doubles the delay.
    if (m_timer.isActive())
        return;
    m_timer.start(m_delay);
    // The delays run 2 s, 4 s, 8 s, 16 s, 32 s, then 60 s each time after that.
    m_delay = qMin(m_delay * 2, longestDelay);
}

void FailedWriteRetry::succeeded()
{
    m_timer.stop();
    m_delay = firstDelay;
}

} // namespace lumora
