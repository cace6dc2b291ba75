// SPDX-License-Identifier: MIT
// Runs every file of a seed corpus through a fuzz harness once: seed_runner <corpus folder>.
// Fails when the folder has no seeds; a seed that crashes or hangs the harness fails the test.
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    const QDir corpus(QFile::decodeName(argv[1]));
    const QStringList seeds = corpus.entryList(QDir::Files, QDir::Name);
    for (const QString &seed : seeds) {
        QFile file(corpus.filePath(seed));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }
    std::printf("%lld seeds from %s\n", static_cast<long long>(seeds.size()), argv[1]);
    return seeds.isEmpty() ? 1 : 0;
}
