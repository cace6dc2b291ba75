// SPDX-License-Identifier: MIT
// The record decoders: any bytes, read as the system's JSON and decoded as each record kind,
// either decode or throw the system's own errors.
#include "lumora/ComposerRequest.h"
#include "lumora/ComposerResponse.h"
#include "lumora/DebugWindowFrameResponse.h"
#include "lumora/JsonCoding.h"
#include "lumora/LumoraExternalEditorCommand.h"
#include "lumora/LumoraHost.h"
#include "lumora/LumoraPanelEditCommand.h"
#include "lumora/LumoraPanelSession.h"
#include "lumora/LumoraQuickTaskCommand.h"
#include "lumora/LumoraQuickTaskSnapshot.h"
#include "lumora/PendingTerminalSubmission.h"

#include <cstdint>

using namespace lumora;

namespace {

template <typename Record>
void decode(const QJsonObject &object)
{
    try {
        // What decodes must encode, and once written (dates lose their fractions) it must read
        // back as the same record.
        const auto roundTrip = [](const Record &record) {
            return Record::fromJson(JsonCoding::decodeObject(JsonCoding::encode(record.toJson())));
        };
        const Record written = roundTrip(Record::fromJson(object));
        if (!(roundTrip(written) == written))
            __builtin_trap();
    } catch (const Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        DebugWindowFrameResponse::fromJsonBytes(bytes);
    } catch (const Error &) {
    }
    QJsonObject object;
    try {
        object = JsonCoding::decodeObject(bytes);
    } catch (const Error &) {
        return 0;
    }
    decode<ComposerRequest>(object);
    decode<ComposerResponse>(object);
    decode<PendingTerminalSubmission>(object);
    decode<LumoraHost>(object);
    decode<LumoraPanelSession>(object);
    decode<LumoraPanelEditCommand>(object);
    decode<LumoraExternalEditorCommand>(object);
    decode<LumoraQuickTaskCommand>(object);
    decode<LumoraQuickTaskSnapshot>(object);
    return 0;
}
