// SPDX-License-Identifier: MIT
#pragma once

#include "platform/bus/ApplicationPresence.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace lumora {

// The application this tool started, and where its output goes.
struct StartedApplication {
    qint64 processId = 0;
    QString logPath;
    qint64 logOffset = 0; // the log's size before the start: what follows is this start's output
};

struct LaunchResult {
    ApplicationPresence::State state = ApplicationPresence::State::unknown;
    std::optional<StartedApplication> started;
};

// Starts the application (detached, its output appended to its log file) when the session
// bus says that no instance runs. Without a session bus nothing is started: nobody can tell
// whether it runs, and a second instance could not tell either. Throws LaunchError.
LaunchResult launchAppIfNeeded(const QDBusConnection &bus);

} // namespace lumora
