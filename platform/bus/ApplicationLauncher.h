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
    // does not hang it up) and its standard streams are /dev/null (it never holds the terminal or a
    // pipe that someone reads to the end). It inherits our environment. Returns its pid.
    // Throws LaunchError when it cannot be started.
    static qint64 startDetached(const QString &executable);
};

} // namespace lumora
