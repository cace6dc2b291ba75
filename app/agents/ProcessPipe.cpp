// SPDX-License-Identifier: MIT
#include "agents/ProcessPipe.h"

#include "agents/ChildSpawn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumora {

std::shared_ptr<ProcessPipe> ProcessPipe::create(Buffer buffer)
{
    const QString operation = QStringLiteral("create process output pipe");
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw ProcessLaunchError(errno, operation);
    // Above the descriptors a child is given (see spawnChild), so that its dup2 onto them
    // never meets a pipe end that already sits there.
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= firstFreeDescriptor)
            continue;
        const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, firstFreeDescriptor);
        const int error = errno;
        ::close(ends[i]);
        if (moved < 0) {
            ::close(ends[1 - i]);
            throw ProcessLaunchError(error, operation);
        }
        ends[i] = moved;
    }
    // A larger buffer lets a fast writer run ahead with fewer wake-ups of the reader; the
    // default size stays when the system refuses.
    if (buffer == Buffer::Large)
        ::fcntl(ends[0], F_SETPIPE_SZ, 1024 * 1024);
    return std::shared_ptr<ProcessPipe>(new ProcessPipe(ends[0], ends[1]));
}

ProcessPipe::~ProcessPipe()
{
    closeReadEnd();
    closeWriteEnd();
}

void ProcessPipe::closeReadEnd()
{
    if (m_read >= 0)
        ::close(m_read);
    m_read = -1;
}

void ProcessPipe::closeWriteEnd()
{
    if (m_write >= 0)
        ::close(m_write);
    m_write = -1;
}

} // namespace lumora
