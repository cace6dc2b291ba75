// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace lumora {

// The program could not be spawned; the message is the system's reason.
class BoundedCommandStartError final : public Error {
public:
    using Error::Error;
};

// Runs a short command (a version query, the login shell's PATH) to completion within a
// time limit, on the calling thread. The child leads its own process group, gets /dev/null as
// standard input, default signal dispositions and an empty signal mask, and no descriptor of
// the application besides its two output pipes (close-on-exec in the application), which are
// read while it runs, so a chatty program cannot fill a pipe and stall. Nothing outlives the
// call: a child still running at the limit gets SIGINT and SIGTERM, then, after the grace
// period, SIGKILL; it is always reaped. Deadlines use the monotonic clock.
//
// Blocks for at most limit + grace (+ the moment SIGKILL takes), so callers on the main
// thread should prefer a worker thread.
class BoundedCommand final {
public:
    struct Result {
        bool timedOut = false;
        // Exit code, or 128 + the signal number when a signal ended the program.
        int exitStatus = 0;
        QByteArray standardOutput; // the first mebibyte of each
        QByteArray standardError;
    };

    BoundedCommand(QString program, QStringList arguments);

    // The child's complete environment; without one it inherits the application's.
    void setEnvironment(const QMap<QString, QString> &environment) { m_environment = environment; }

    // Throws BoundedCommandStartError when the program cannot be spawned.
    Result run(std::chrono::milliseconds limit, std::chrono::milliseconds grace) const;

private:
    QString m_program;
    QStringList m_arguments;
    std::optional<QMap<QString, QString>> m_environment;
};

} // namespace lumora
