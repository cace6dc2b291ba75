// SPDX-License-Identifier: MIT
#pragma once

#include "agents/ChildSpawn.h"
#include "agents/ProcessPipe.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumora {

// Runs one program in a new process group (under lumora-supervisor where it is installed,
// so that the group ends with the application), with standard output and standard
// error on the caller's pipes and standard input on /dev/null, so that a stop reaches every
// process the program started. The child gets default signal dispositions and an empty
// signal mask whatever the application has set up for itself. No PATH search, no shell.
//
// run() and the signalling calls are made on the main thread; one detached thread per child
// waits for its exit and then calls terminationHandler on that thread.
class ProcessGroupTask final : public std::enable_shared_from_this<ProcessGroupTask> {
public:
    ProcessGroupTask(QString executablePath, QStringList arguments, std::optional<QString> currentDirectory,
                     QMap<QString, QString> environment, std::shared_ptr<ProcessPipe> stdoutPipe,
                     std::shared_ptr<ProcessPipe> stderrPipe);

    ProcessGroupTask(const ProcessGroupTask &) = delete;
    ProcessGroupTask &operator=(const ProcessGroupTask &) = delete;

    const QString &executablePath() const { return m_executablePath; }
    const QStringList &arguments() const { return m_arguments; }
    const std::optional<QString> &currentDirectory() const { return m_currentDirectory; }
    const QMap<QString, QString> &environment() const { return m_environment; }

    // Set before run(); called once, on the waiting thread, after the status is stored.
    std::function<void(ProcessGroupTask &)> terminationHandler;

    // Spawns the child; throws ProcessLaunchError. The parent's copies of both write ends
    // are closed whether the spawn worked or not, so readers see end of file once every
    // process holding them has closed them. Call once; the task must be owned by a shared_ptr.
    void run();

    bool hasStarted() const;
    bool hasExited() const;
    // Started and not yet exited.
    bool isRunning() const;
    qint32 processIdentifier() const;
    // The exit code, 128 + the signal number for a child killed by a signal, 1 when the wait
    // itself failed. Meaningful once hasExited().
    qint32 terminationStatus() const;
    // The run's lumora-supervisor was ended by a signal from outside (the program and its group
    // were then killed at once). Meaningful once hasExited().
    bool helperWasKilled() const;

    // Sends the signal to the process group; to the single process when the group is gone.
    // Nothing for a task that never started.
    void sendSignal(int signalNumber) const;
    // Whether any process of the group is still alive (the leader may have exited while
    // something it started lives on).
    bool isGroupAlive() const;

private:
    void waitForExit();

    const QString m_executablePath;
    const QStringList m_arguments;
    const std::optional<QString> m_currentDirectory;
    const QMap<QString, QString> m_environment;
    const std::shared_ptr<ProcessPipe> m_stdoutPipe;
    const std::shared_ptr<ProcessPipe> m_stderrPipe;

    mutable std::mutex m_stateLock;
    bool m_hasStarted = false;
    bool m_hasExited = false;
    qint32 m_processIdentifier = 0;
    qint32 m_terminationStatus = 0;
    bool m_supervised = false;
    bool m_helperKilled = false;
    // Held while the child lives: the supervisor ends the group when it closes (spawnChild).
    int m_lifeline = -1;
};

} // namespace lumora
