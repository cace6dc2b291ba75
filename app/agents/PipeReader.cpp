// SPDX-License-Identifier: MIT
#include "agents/PipeReader.h"

#include "agents/ProcessPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumora {
namespace {

constexpr qsizetype chunkSize = 256 * 1024;
// Per wake-up, so that one chatty child cannot starve the rest of the event loop (timers,
// input, painting get their turn every few milliseconds); the notifier fires again at once
// while data remains.
constexpr qint64 bytesPerActivation = 1024 * 1024;

} // namespace

PipeReader::PipeReader(std::shared_ptr<ProcessPipe> pipe, QObject *parent)
    : QObject(parent), m_pipe(std::move(pipe))
{
    const int fd = m_pipe->readDescriptor();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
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
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(bytesPerActivation); });
}

void PipeReader::drainAvailable()
{
    // Only what the pipe holds now: a descendant that keeps writing must not keep the main
    // thread here. With nothing buffered, one read tells end of file from a quiet writer.
    int pending = 0;
    if (::ioctl(m_pipe->readDescriptor(), FIONREAD, &pending) != 0)
        pending = 0;
    readAvailable(qMax<qint64>(pending, 1));
}

void PipeReader::stop()
{
    m_stopped = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void PipeReader::readAvailable(qint64 budget)
{
    const int fd = m_pipe->readDescriptor();
    qint64 taken = 0;
    while (!m_stopped && !m_endOfFile && taken < budget) {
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
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (onEndOfFile)
        onEndOfFile();
}

} // namespace lumora
