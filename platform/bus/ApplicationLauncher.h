// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QProcessEnvironment>
#include <QString>

namespace lumora {

// The application could not be found or started; the message says which and where.
class LaunchError : public Error {
public:
    using Error::Error;
};

// Finds and starts the application's executable for the command-line tool.
class ApplicationLauncher final {
public:
    static inline const QString executableName = QStringLiteral("lumora");
    static inline const QString pathVariable = QStringLiteral("LUMORA_APP_PATH");

    // LUMORA_APP_PATH when it is set and not empty (and then only that), else "lumora" in
    // `ownDirectory` (the tool's own folder: the two are installed side by side), else
    // "lumora" on PATH. Throws LaunchError when the choice is missing or not executable.
    static QString locate(const QProcessEnvironment &environment, const QString &ownDirectory);

    // Starts the executable without arguments so that its life is not tied to ours: it is
    // not our child (double fork), it runs in a session of its own (closing the terminal
    // does not hang it up) and it never holds the terminal or a pipe that someone reads to the
    // end: its input is /dev/null, its output goes to /dev/null or, when `logPath` is given,
    // is appended to that file (made private to the user). It inherits our environment.
    // Returns its pid. Throws LaunchError when it cannot be started.
    static qint64 startDetached(const QString &executable, const QString &logPath = {});
    // Where the application's output is kept when this tool starts it:
    // "lumora/lumora.log" in $XDG_STATE_HOME, else in ~/.local/state.
    static QString logFilePath(const QProcessEnvironment &environment);
};

} // namespace lumora
