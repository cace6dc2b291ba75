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

// A started child: its process identifier, which is also its group's, and the application's
// end of its lifeline when it runs under lumora-supervisor (else -1).
struct SpawnedChild {
    pid_t pid = 0;
    int lifeline = -1;
};

// Starts `program` (no PATH search, no shell) with `arguments` as argv[1…] in a new process
// group, so that a signal to the group reaches everything it starts. Standard input is
// /dev/null, standard output and standard error are the write ends of the two pipes; every
// signal has its default handling and none is blocked, whatever the application set up for
// itself; no other descriptor of the application reaches the program. `environment` is the
// child's complete environment (without one it inherits the application's); `workingDirectory`
// is entered in the child. The parent's copies of both write ends are closed whether the spawn
// worked or not, so readers see end of file once the child's copies are gone.
//
// When lumora-supervisor is installed beside the running executable, the child is the
// supervisor, leading the group with the program in it: it ends the group when the lifeline
// closes, which happens when the application ends in any way (a kill -9 too), and exits with
// the program's status. Close the lifeline (closeLifeline) once the child has been reaped, not
// before: closing it ends the run. Without the supervisor the program itself is the child.
// Throws ProcessLaunchError; a program that cannot be started fails the same way either way.
SpawnedChild spawnChild(const QString &program, const QStringList &arguments,
                        const std::optional<QMap<QString, QString>> &environment,
                        const std::optional<QString> &workingDirectory, ProcessPipe &standardOutput,
                        ProcessPipe &standardError);

// Closes the application's end of a lifeline and sets it to -1; nothing for -1.
void closeLifeline(int &lifeline);

// lumora-supervisor as this installation starts it: beside the running executable, links
// resolved. Nothing when it is not installed there.
std::optional<QString> installedSupervisor();

// How a started child ended: its status (the exit code, or 128 + the signal number; 1 when the
// wait failed), and whether the child was lumora-supervisor and a signal ended it.
struct ChildEnd {
    int status = 1;
    bool helperKilled = false;
};

// Reaps the child once it has ended; with `block` false nothing is waited for (and nothing is
// given while it runs). A supervisor ended by a signal (a kill -9 of it) would leave its program
// running unseen, so the group is killed first, while the supervisor is not yet reaped and still
// holds the group's identifier: no other process can have been given it. `supervised` says
// whether the child is the supervisor (a program's own death by a signal is its business).
std::optional<ChildEnd> reapChild(pid_t pid, bool supervised, bool block);

// A waitpid status as one number: the exit code, or 128 + the signal number.
int exitStatusFromWait(int status);

// Signals the child's group; the child alone when it never got as far as its own group. Once
// the child is reaped its identifier may belong to someone else, so then only the group (which
// cannot be reused while any member lives) is signalled.
void signalProcessGroup(pid_t pid, int signalNumber, bool reaped);

} // namespace lumora
