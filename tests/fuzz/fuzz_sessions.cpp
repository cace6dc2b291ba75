// SPDX-License-Identifier: MIT
// The quick-task session list: any bytes either decode as a list of sessions (which then encodes
// and decodes to the same list) or throw the system's own errors.
#include "agents/QuickTaskStore.h"

#include "lumora/Errors.h"

#include <cstdint>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QList<QuickTaskSession> sessions = QuickTaskStore::decodeSessions(bytes);
        if (QuickTaskStore::decodeSessions(QuickTaskStore::encodeSessions(sessions)) != sessions)
            __builtin_trap();
    } catch (const Error &) {
    }
    return 0;
}
