// SPDX-License-Identifier: MIT
#include "cli/LaunchApp.h"

#include "platform/bus/ApplicationLauncher.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

namespace lumora {

ApplicationPresence::State launchAppIfNeeded()
{
    const ApplicationPresence::State state = ApplicationPresence::query();
    if (state != ApplicationPresence::State::notRunning)
        return state;
    // The application finds a request written before it started by its own scan of the
    // queue, so there is no need to wait for it to come up.
    const QString executable = ApplicationLauncher::locate(QProcessEnvironment::systemEnvironment(),
                                                           QCoreApplication::applicationDirPath());
    ApplicationLauncher::startDetached(executable);
    return state;
}

} // namespace lumora
