// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace lumora {

class ProcessPipe;

// A spawn step that failed: "Could not <operation>: <system message>"; code() is errno.
class ProcessLaunchError final : public Error {
public:
    ProcessLaunchError(int code, const QString &operation);
    int code() const { return m_code; }

private:
    int m_code;
};

// Starts `program` (no PATH search, no shell) with `arguments` as argv[1…], as the leader of a
// new process group, so that a signal to the group reaches everything it starts. Standard input
// is /dev/null, standard output and standard error are the write ends of the two pipes; every
// signal has its default handling and none is blocked, whatever the application set up for
// itself; no other descriptor of the application reaches the child. `environment` is the
// child's complete environment (without one it inherits the application's); `workingDirectory`
// is entered in the child. The parent's copies of both write ends are closed whether the spawn
// worked or not, so readers see end of file once the child's copies are gone.
// Returns the child's process identifier; throws ProcessLaunchError.
pid_t spawnChild(const QString &program, const QStringList &arguments,
                 const std::optional<QMap<QString, QString>> &environment,
                 const std::optional<QString> &workingDirectory, ProcessPipe &standardOutput,
                 ProcessPipe &standardError);

// A waitpid status as one number: the exit code, or 128 + the signal number.
int exitStatusFromWait(int status);

// Signals the child's group; the child alone when it never got as far as its own group. Once
// the child is reaped its identifier may belong to someone else, so then only the group (which
// cannot be reused while any member lives) is signalled.
void signalProcessGroup(pid_t pid, int signalNumber, bool reaped);

} // namespace lumora
