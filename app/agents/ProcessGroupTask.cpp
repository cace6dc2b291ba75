// SPDX-License-Identifier: MIT
#include "agents/ProcessGroupTask.h"

#include <cerrno>
#include <csignal>
#include <thread>

namespace lumora {

ProcessGroupTask::ProcessGroupTask(QString executablePath, QStringList arguments,
                                   std::optional<QString> currentDirectory, QMap<QString, QString> environment,
                                   std::shared_ptr<ProcessPipe> stdoutPipe, std::shared_ptr<ProcessPipe> stderrPipe)
    : m_executablePath(std::move(executablePath)), m_arguments(std::move(arguments)),
      m_currentDirectory(std::move(currentDirectory)), m_environment(std::move(environment)),
      m_stdoutPipe(std::move(stdoutPipe)), m_stderrPipe(std::move(stderrPipe))
{
}

void ProcessGroupTask::run()
{
    // spawnChild throws before any state is stored, so a failed launch leaves hasStarted false and
    // the identifier 0, and sendSignal and isGroupAlive then do nothing.
    const SpawnedChild child =
        spawnChild(m_executablePath, m_arguments, m_environment, m_currentDirectory, *m_stdoutPipe, *m_stderrPipe);
    {
        std::lock_guard lock(m_stateLock);
        m_processIdentifier = child.pid;
        m_lifeline = child.lifeline;
        // A lifeline is handed back only when the supervisor is the child, so its presence is what
        // tells reapChild to kill the group if a signal ends the supervisor.
        m_supervised = child.lifeline >= 0;
        m_hasStarted = true;
        m_hasExited = false;
    }
    // The waiter keeps the task alive until the child is reaped, so that no exited child is
    // left a zombie because its owner let go early.
    std::thread([task = shared_from_this()] { task->waitForExit(); }).detach();
}

void ProcessGroupTask::waitForExit()
{
    pid_t pid = 0;
    bool supervised = false;
    {
        std::lock_guard lock(m_stateLock);
        pid = m_processIdentifier;
        supervised = m_supervised;
    }
    // Guards against an identifier of 0 or below, which would not name this child.
    if (pid < 1)
        return;
    // A failed wait gives no value; the ChildEnd defaults then store status 1 and helperKilled
    // false, as terminationStatus documents.
    const ChildEnd end = reapChild(pid, supervised, true).value_or(ChildEnd{});
    {
        std::lock_guard lock(m_stateLock);
        m_terminationStatus = end.status;
        m_helperKilled = end.helperKilled;
        m_hasExited = true;
        // The supervisor is gone; its lifeline has nothing left to guard.
        closeLifeline(m_lifeline);
    }
    // Called after the lock is released, because the handler may call the getters, and each of
    // them takes m_stateLock, which is not recursive.
    if (terminationHandler)
        terminationHandler(*this);
}

bool ProcessGroupTask::hasStarted() const
{
    std::lock_guard lock(m_stateLock);
    return m_hasStarted;
}

bool ProcessGroupTask::hasExited() const
{
    std::lock_guard lock(m_stateLock);
    return m_hasExited;
}

bool ProcessGroupTask::isRunning() const
{
    std::lock_guard lock(m_stateLock);
    return m_hasStarted && !m_hasExited;
}

qint32 ProcessGroupTask::processIdentifier() const
{
    std::lock_guard lock(m_stateLock);
    return m_processIdentifier;
}

qint32 ProcessGroupTask::terminationStatus() const
{
    std::lock_guard lock(m_stateLock);
    return m_terminationStatus;
}

bool ProcessGroupTask::helperWasKilled() const
{
    std::lock_guard lock(m_stateLock);
    return m_helperKilled;
}

void ProcessGroupTask::sendSignal(int signalNumber) const
{
    const pid_t pid = processIdentifier();
    if (pid < 1)
        return;
    // Once hasExited is true the identifier may already belong to another process, so
    // signalProcessGroup then signals only the group.
    signalProcessGroup(pid, signalNumber, hasExited());
}

bool ProcessGroupTask::isGroupAlive() const
{
    const pid_t pid = processIdentifier();
    // EPERM means a member exists that this process may not signal, so the group still counts as
    // alive.
    if (pid < 1)
        return false;
    // While any member lives the group's identifier cannot be handed to a new process.
    return ::kill(-pid, 0) == 0 || errno == EPERM;
}

} // namespace lumora
