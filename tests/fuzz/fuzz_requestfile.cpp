// SPDX-License-Identifier: MIT
// The request-file reader, as the application meets a file in its queue: any bytes in a file
// named like a request either read as a request or throw the system's own errors.
#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/RequestFileIO.h"

#include <QTemporaryDir>

#include <cstdint>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA.json"));
    writeFileAtomically(path, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                        Durability::RenameOnly);
    try {
        RequestFileIO::readRequest(path);
    } catch (const Error &) {
    }
    return 0;
}
