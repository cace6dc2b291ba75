// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

namespace lumora {

// One pipe for a child's output; closes its ends itself. Both ends are close-on-exec, so that
// no other child that the application starts inherits them and keeps a reader waiting for end
// of file, and at firstFreeDescriptor or above.
class ProcessPipe final {
public:
    // Above the standard descriptors and the two a supervised child gets (spawnChild).
    static constexpr int firstFreeDescriptor = 5;
    // Large: a buffer of 1 MiB where the system allows it, for output; Default for a pipe
    // that carries a few bytes.
    enum class Buffer { Large, Default };

    // Throws ProcessLaunchError when the system has no descriptors left.
    static std::shared_ptr<ProcessPipe> create(Buffer buffer = Buffer::Large);
    ~ProcessPipe();

    ProcessPipe(const ProcessPipe &) = delete;
    ProcessPipe &operator=(const ProcessPipe &) = delete;

    int readDescriptor() const { return m_read; }
    int writeDescriptor() const { return m_write; }
    void closeReadEnd();
    void closeWriteEnd();

private:
    ProcessPipe(int readEnd, int writeEnd) : m_read(readEnd), m_write(writeEnd) {}

    int m_read = -1;
    int m_write = -1;
};

} // namespace lumora
