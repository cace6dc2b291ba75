// SPDX-License-Identifier: MIT
// The settings loader: any bytes as defaults.json load (or are moved aside) and every key
// reads as each type without a crash; a write over them keeps a readable file.
#include "lumora/AtomicFile.h"
#include "lumora/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_settings";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("defaults.json"));
    for (const QString &entry : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(entry));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    writeFileAtomically(path, bytes, Durability::RenameOnly);
    using namespace std::chrono_literals;
    UserDefaults defaults(path, 0ms); // what does not parse is set aside at once
    const QJsonObject values = QJsonDocument::fromJson(bytes).object();
    for (auto it = values.begin(); it != values.end(); ++it) {
        defaults.string(it.key());
        defaults.boolean(it.key());
        defaults.integer(it.key());
        defaults.number(it.key());
    }
    defaults.setValue(QStringLiteral("Fuzzed"), true);
    if (!UserDefaults(path, 0ms).boolean(QStringLiteral("Fuzzed")).value_or(false))
        __builtin_trap();
    return 0;
}
