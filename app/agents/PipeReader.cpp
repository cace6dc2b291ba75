// SPDX-License-Identifier: MIT
#include "agents/PipeReader.h"

#include "agents/ProcessPipe.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <chrono>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumora {
namespace {

constexpr qsizetype chunkSize = 256 * 1024;
// Per wake-up, so that one chatty child cannot starve the rest of the event loop (timers,
// input, painting get their turn every few milliseconds, also on a busy machine where a
// megabyte takes long); the notifier fires again at once while data remains.
constexpr qint64 bytesPerActivation = 1024 * 1024;
constexpr std::chrono::milliseconds timePerActivation{4};
// The pipe's capacity asked for: a program that writes fast waits less for us, and one read
// takes more at a time. Refused (above the system's limit for users) it stays as it is.
constexpr int pipeCapacity = 1024 * 1024;

} // namespace

PipeReader::PipeReader(std::shared_ptr<ProcessPipe> pipe, QObject *parent) : QObject(parent), m_pipe(std::move(pipe))
{
    const int fd = m_pipe->readDescriptor();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETPIPE_SZ, pipeCapacity);
    m_buffer.resize(chunkSize);
}

PipeReader::~PipeReader()
{
    // Before the pipe's descriptor can be closed with the last reference to it.
    delete m_notifier;
}

void PipeReader::start()
{
    if (m_notifier || m_stopped)
        return;
    m_notifier = new QSocketNotifier(qintptr(m_pipe->readDescriptor()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(bytesPerActivation, true); });
    updateNotifier();
}

void PipeReader::drainAvailable()
{
    // Only what the pipe holds now: a descendant that keeps writing must not keep the main
    // thread here. With nothing buffered, one read tells end of file from a quiet writer.
    int pending = 0;
    if (::ioctl(m_pipe->readDescriptor(), FIONREAD, &pending) != 0)
        pending = 0;
    readAvailable(qMax<qint64>(pending, 1), false);
}

void PipeReader::stop()
{
    m_stopped = true;
    updateNotifier();
}

void PipeReader::setPaused(bool paused)
{
    m_paused = paused;
    updateNotifier();
}

void PipeReader::updateNotifier()
{
    if (m_notifier)
        m_notifier->setEnabled(!m_stopped && !m_paused && !m_endOfFile && !m_yielding);
}

void PipeReader::yieldToEventLoop()
{
    // A pipe that is never empty would keep its notifier ready at every turn of the event
    // loop, and Qt's loop then runs timers only when nothing else is ready: the notifier
    // rests until a posted event has gone through, and timers and input get their turn.
    m_yielding = true;
    updateNotifier();
    QMetaObject::invokeMethod(
        this,
        [this] {
        m_yielding = false;
        updateNotifier();
        },
        Qt::QueuedConnection);
}

void PipeReader::readAvailable(qint64 budget, bool bounded)
{
    const int fd = m_pipe->readDescriptor();
    const QDeadlineTimer deadline(timePerActivation, Qt::PreciseTimer);
    qint64 taken = 0;
    while (!m_stopped && !m_endOfFile) {
        if (bounded && m_paused && taken > 0)
            return;
        if (taken >= budget || (bounded && deadline.hasExpired())) {
            if (bounded)
                yieldToEventLoop();
            return;
        }
        const ssize_t n = ::read(fd, m_buffer.data(), size_t(m_buffer.size()));
        if (n > 0) {
            taken += n;
            if (onData)
                onData(QByteArrayView(m_buffer.constData(), n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file, or an error that will not go away: either way nothing more comes.
        finish();
    }
}

void PipeReader::finish()
{
    m_endOfFile = true;
    updateNotifier();
    if (onEndOfFile)
        onEndOfFile();
}

} // namespace lumora
