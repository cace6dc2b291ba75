// SPDX-License-Identifier: MIT
#include "cli/LaunchApp.h"

#include "platform/bus/ApplicationLauncher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace lumora {

LaunchResult launchAppIfNeeded(const QDBusConnection &bus)
{
    const ApplicationPresence::State state = ApplicationPresence::query(bus);
    if (state != ApplicationPresence::State::notRunning)
        return {state, std::nullopt};
    // The application finds a request written before it started by its own scan of the
    // queue, so there is no need to wait for it to come up before going on.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString executable = ApplicationLauncher::locate(environment, QCoreApplication::applicationDirPath());
    StartedApplication started;
    started.logPath = ApplicationLauncher::logFilePath(environment);
    started.logOffset = QFileInfo(started.logPath).size();
    started.processId = ApplicationLauncher::startDetached(executable, started.logPath);
    return {state, started};
}

} // namespace lumora
