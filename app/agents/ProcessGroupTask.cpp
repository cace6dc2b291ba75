// SPDX-License-Identifier: MIT
#include "agents/ProcessGroupTask.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace lumora {
namespace {

// NULL-terminated array of C strings that lives as long as this object.
class CStringArray final {
public:
    explicit CStringArray(const QList<QByteArray> &strings) : m_strings(strings)
    {
        m_pointers.reserve(size_t(m_strings.size()) + 1);
        for (QByteArray &string : m_strings)
            m_pointers.push_back(string.data());
        m_pointers.push_back(nullptr);
    }
    char *const *data() { return m_pointers.data(); }

private:
    QList<QByteArray> m_strings;
    std::vector<char *> m_pointers;
};

// Owns the spawn objects so that every exit path destroys what was initialised.
struct SpawnObjects {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool hasActions = false;
    bool hasAttributes = false;
    ~SpawnObjects()
    {
        if (hasAttributes)
            posix_spawnattr_destroy(&attributes);
        if (hasActions)
            posix_spawn_file_actions_destroy(&actions);
    }
};

void check(int result, const QString &operation)
{
    if (result != 0)
        throw ProcessLaunchError(result, operation);
}

qint32 decodeWaitStatus(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return raw;
}

} // namespace

ProcessLaunchError::ProcessLaunchError(int code, const QString &operation)
    : Error(QStringLiteral("Could not %1: %2").arg(operation, QString::fromLocal8Bit(std::strerror(code)))),
      m_code(code)
{
}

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
    SpawnObjects spawn;
    check(posix_spawn_file_actions_init(&spawn.actions), QStringLiteral("prepare process file actions"));
    spawn.hasActions = true;
    check(posix_spawnattr_init(&spawn.attributes), QStringLiteral("prepare process attributes"));
    spawn.hasAttributes = true;

    if (m_currentDirectory) {
        const QByteArray directory = QFile::encodeName(*m_currentDirectory);
        check(posix_spawn_file_actions_addchdir_np(&spawn.actions, directory.constData()),
              QStringLiteral("set process working directory"));
    }

    const int stdoutRead = m_stdoutPipe->readDescriptor();
    const int stdoutWrite = m_stdoutPipe->writeDescriptor();
    const int stderrRead = m_stderrPipe->readDescriptor();
    const int stderrWrite = m_stderrPipe->writeDescriptor();

    // The assistants read a piped or terminal standard input as part of the prompt; give them
    // nothing to read.
    check(posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          QStringLiteral("route process stdin"));
    check(posix_spawn_file_actions_adddup2(&spawn.actions, stdoutWrite, STDOUT_FILENO),
          QStringLiteral("route process stdout"));
    check(posix_spawn_file_actions_adddup2(&spawn.actions, stderrWrite, STDERR_FILENO),
          QStringLiteral("route process stderr"));
    check(posix_spawn_file_actions_addclose(&spawn.actions, stdoutRead),
          QStringLiteral("close child stdout read descriptor"));
    check(posix_spawn_file_actions_addclose(&spawn.actions, stderrRead),
          QStringLiteral("close child stderr read descriptor"));
    if (stdoutWrite != STDOUT_FILENO)
        check(posix_spawn_file_actions_addclose(&spawn.actions, stdoutWrite),
              QStringLiteral("close child stdout write descriptor"));
    if (stderrWrite != STDERR_FILENO)
        check(posix_spawn_file_actions_addclose(&spawn.actions, stderrWrite),
              QStringLiteral("close child stderr write descriptor"));

    // A new group led by the child; default handling for every signal and nothing blocked,
    // whatever the application ignores or blocks for itself (a child that inherited an
    // ignored SIGINT or a blocked SIGTERM could not be stopped).
    check(posix_spawnattr_setflags(&spawn.attributes,
                                   POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
          QStringLiteral("enable process group launch"));
    check(posix_spawnattr_setpgroup(&spawn.attributes, 0), QStringLiteral("set process group"));
    sigset_t signals;
    sigfillset(&signals);
    check(posix_spawnattr_setsigdefault(&spawn.attributes, &signals),
          QStringLiteral("reset process signal handling"));
    sigemptyset(&signals);
    check(posix_spawnattr_setsigmask(&spawn.attributes, &signals), QStringLiteral("clear process signal mask"));

    const QByteArray path = QFile::encodeName(m_executablePath);
    QList<QByteArray> argv{path};
    for (const QString &argument : m_arguments)
        argv.append(argument.toUtf8());
    QList<QByteArray> environment;
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        environment.append(it.key().toUtf8() + '=' + it.value().toUtf8());
    std::sort(environment.begin(), environment.end());
    CStringArray argvArray(argv);
    CStringArray environmentArray(environment);

    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.constData(), &spawn.actions, &spawn.attributes, argvArray.data(),
                                   environmentArray.data());
    m_stdoutPipe->closeWriteEnd();
    m_stderrPipe->closeWriteEnd();
    check(result, QStringLiteral("start ") + QFileInfo(m_executablePath).fileName());

    {
        std::lock_guard lock(m_stateLock);
        m_processIdentifier = pid;
        m_hasStarted = true;
        m_hasExited = false;
    }
    // The waiter keeps the task alive until the child is reaped, so that no exited child is
    // left a zombie because its owner let go early.
    std::thread([task = shared_from_this()] { task->waitForExit(); }).detach();
}

void ProcessGroupTask::waitForExit()
{
    const pid_t pid = processIdentifier();
    if (pid < 1)
        return;
    int raw = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(pid, &raw, 0);
    } while (result < 0 && errno == EINTR);
    const qint32 status = result < 0 ? 1 : decodeWaitStatus(raw);
    {
        std::lock_guard lock(m_stateLock);
        m_terminationStatus = status;
        m_hasExited = true;
    }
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

void ProcessGroupTask::sendSignal(int signalNumber) const
{
    const pid_t pid = processIdentifier();
    if (pid < 1)
        return;
    if (::kill(-pid, signalNumber) != 0 && errno == ESRCH && !hasExited())
        ::kill(pid, signalNumber);
}

bool ProcessGroupTask::isGroupAlive() const
{
    const pid_t pid = processIdentifier();
    if (pid < 1)
        return false;
    // While any member lives the group's identifier cannot be handed to a new process.
    return ::kill(-pid, 0) == 0 || errno == EPERM;
}

} // namespace lumora
