// SPDX-License-Identifier: MIT
// The allocator settings the application runs with: a streaming run's buffers come from the
// heap, a big text's blocks get mappings of their own, which go back to the system when freed.
#include "common/ProcessMemory.h"

#include <QTest>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace lumora;

class ProcessMemoryTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyBigBlocksAreMappedApart()
    {
#if !defined(__GLIBC__)
        QSKIP("glibc's allocator only");
#elif defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer brings its own allocator");
#else
        ProcessMemory::applyAllocatorSettings();
        const size_t mappedBefore = mallinfo2().hblkhd;
        // A megabyte: glibc's own first threshold (128 KiB) would map it apart.
        void *buffer = std::malloc(1024 * 1024);
        QVERIFY(buffer);
        QCOMPARE(mallinfo2().hblkhd, mappedBefore);
        void *text = std::malloc(8 * 1024 * 1024);
        QVERIFY(text);
        QVERIFY(mallinfo2().hblkhd >= mappedBefore + 8 * 1024 * 1024);
        std::free(text);
        QCOMPARE(mallinfo2().hblkhd, mappedBefore); // given back at once
        std::free(buffer);
        ProcessMemory::releaseFreedMemory();
#endif
    }
};

QTEST_GUILESS_MAIN(ProcessMemoryTest)
#include "tst_processmemory.moc"
