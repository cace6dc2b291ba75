// SPDX-License-Identifier: MIT
// lumora-edit: started by a terminal assistant as its editor. It hands the file's text to
// Lumora through the editor queue, waits for the answer and writes it back.
#include "cli/CLICommand.h"
#include "cli/DebugWindowFrameQuery.h"
#include "cli/EditRoad.h"
#include "lumora/FileStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

using namespace lumora;

namespace {

int fail(const char *message)
{
    std::fputs(message, stderr);
    std::fputs("\n", stderr);
    return 1;
}

void print(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // Needed by the bus connection and to find the tool's own folder; the tool itself never
    // runs an event loop: it is one thread that sleeps between checks.
    QCoreApplication application(argc, argv);
    try {
        const CLICommand command = CLICommand::parse(QCoreApplication::arguments().mid(1));
        FileStore::ensureDirectoriesExist();
        if (command.kind == CLICommand::Kind::debugWindowFrame)
            print(DebugWindowFrameQuery::run(command.target));
        else
            EditRoad::run(command.filePath);
        return 0;
    } catch (const Interrupted &interrupted) {
        return 128 + interrupted.signal();
    } catch (const std::exception &error) {
        return fail(error.what());
    }
}
