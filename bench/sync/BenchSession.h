// SPDX-License-Identifier: MIT
#pragma once

// What the sync benches share before they measure: folders of their own for the data and
// the settings, and the relay double running on this machine.

#include "../../tests/relay/RelayDouble.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace lumora::bench {

// Points the data and settings folders into `dir`; called before the application object
// exists, which reads them.
inline void useFoldersIn(const QTemporaryDir &dir)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LUMORA_TEST_SOURCE_DIR", LUMORA_SOURCE_DIR);
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
}

// Starts the relay double with its files in `dir`; says so on stderr when it cannot.
inline bool startRelayDouble(test::RelayDouble &relayDouble, const QTemporaryDir &dir)
{
    if (relayDouble.start(dir.filePath(QStringLiteral("relay"))))
        return true;
    std::fprintf(stderr, "the relay double did not start\n");
    return false;
}

} // namespace lumora::bench
