// SPDX-License-Identifier: MIT
#include "agents/ChildSpawn.h"

#include "agents/AgentsLogging.h"
#include "agents/ProcessPipe.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <memory>
#include <mutex>

extern char **environ;

namespace lumora {
namespace {

constexpr int supervisorLifelineDescriptor = 3;
constexpr int supervisorReportDescriptor = 4;
const QString supervisorName = QStringLiteral("lumora-supervisor");

// The supervisor spawnChild starts, or nothing (a build or install without it: runs then start
// without it, and say so once).
std::optional<QByteArray> supervisorForSpawn()
{
    if (const std::optional<QString> path = installedSupervisor())
        return QFile::encodeName(*path);
    static std::once_flag warned;
    std::call_once(warned, [] {
        qCWarning(lcAgents) << "lumora-supervisor is not installed beside the application: assistant programs"
                            << "started now outlive the application if it is killed";
    });
    return std::nullopt;
}

// What the supervisor reports about the program's start: nothing once it runs, else the
// error number. Blocks until the supervisor has tried (a spawn of a small program).
int supervisedStartError(ProcessPipe &report)
{
    int error = 0;
    char *bytes = reinterpret_cast<char *>(&error);
    size_t filled = 0;
    while (filled < sizeof error) {
        const ssize_t count = ::read(report.readDescriptor(), bytes + filled, sizeof error - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += size_t(count);
    }
    return filled == sizeof error ? error : 0;
}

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

// Closes the parent's write ends on every way out of the spawn.
struct WriteEndsCloser {
    ProcessPipe &standardOutput;
    ProcessPipe &standardError;
    ~WriteEndsCloser()
    {
        standardOutput.closeWriteEnd();
        standardError.closeWriteEnd();
    }
};

void check(int result, const QString &operation)
{
    if (result != 0)
        throw ProcessLaunchError(result, operation);
}

// Standard input /dev/null, standard output and error the pipes' write ends and, for the
// supervisor, the lifeline's read end on 3 and the start report's write end on 4; nothing else
// of the application reaches the child, not even descriptors it opened without close-on-exec.
// Pipe ends sit at ProcessPipe::firstFreeDescriptor or above, so no dup2 here meets one that
// was already routed and no close takes one away.
void routeDescriptors(posix_spawn_file_actions_t &actions, const ProcessPipe &standardOutput,
                      const ProcessPipe &standardError, const ProcessPipe *lifeline = nullptr,
                      const ProcessPipe *report = nullptr)
{
    // The assistants read a piped or terminal standard input as part of the prompt; give them
    // nothing to read.
    check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          QStringLiteral("route process stdin"));
    check(posix_spawn_file_actions_adddup2(&actions, standardOutput.writeDescriptor(), STDOUT_FILENO),
          QStringLiteral("route process stdout"));
    check(posix_spawn_file_actions_adddup2(&actions, standardError.writeDescriptor(), STDERR_FILENO),
          QStringLiteral("route process stderr"));
    int firstClosed = STDERR_FILENO + 1;
    if (lifeline && report) {
        check(posix_spawn_file_actions_adddup2(&actions, lifeline->readDescriptor(), supervisorLifelineDescriptor),
              QStringLiteral("route supervisor lifeline"));
        check(posix_spawn_file_actions_adddup2(&actions, report->writeDescriptor(), supervisorReportDescriptor),
              QStringLiteral("route supervisor report"));
        firstClosed = supervisorReportDescriptor + 1;
    }
    check(posix_spawn_file_actions_addclose(&actions, standardOutput.readDescriptor()),
          QStringLiteral("close child stdout read descriptor"));
    check(posix_spawn_file_actions_addclose(&actions, standardError.readDescriptor()),
          QStringLiteral("close child stderr read descriptor"));
    check(posix_spawn_file_actions_addclose(&actions, standardOutput.writeDescriptor()),
          QStringLiteral("close child stdout write descriptor"));
    check(posix_spawn_file_actions_addclose(&actions, standardError.writeDescriptor()),
          QStringLiteral("close child stderr write descriptor"));
    check(posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed),
          QStringLiteral("close inherited descriptors"));
}

// A new group led by the child; default handling for every signal and nothing blocked,
// whatever the application ignores or blocks for itself (a child that inherited an ignored
// SIGINT or a blocked SIGTERM could not be stopped).
void resetSignals(posix_spawnattr_t &attributes)
{
    check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
          QStringLiteral("enable process group launch"));
    check(posix_spawnattr_setpgroup(&attributes, 0), QStringLiteral("set process group"));
    sigset_t signals;
    sigfillset(&signals);
    check(posix_spawnattr_setsigdefault(&attributes, &signals), QStringLiteral("reset process signal handling"));
    sigemptyset(&signals);
    check(posix_spawnattr_setsigmask(&attributes, &signals), QStringLiteral("clear process signal mask"));
}

QList<QByteArray> environmentEntries(const QMap<QString, QString> &environment)
{
    QList<QByteArray> entries;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        entries.append(it.key().toUtf8() + '=' + it.value().toUtf8());
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

ProcessLaunchError::ProcessLaunchError(int code, const QString &operation)
    : Error(QStringLiteral("Could not %1: %2").arg(operation, QString::fromLocal8Bit(std::strerror(code)))),
      m_code(code)
{
}

SpawnedChild spawnChild(const QString &program, const QStringList &arguments,
                        const std::optional<QMap<QString, QString>> &environment,
                        const std::optional<QString> &workingDirectory, ProcessPipe &standardOutput,
                        ProcessPipe &standardError)
{
    const WriteEndsCloser closer{standardOutput, standardError};
    const QString startOperation = QStringLiteral("start ") + QFileInfo(program).fileName();
    const std::optional<QByteArray> supervisor = supervisorForSpawn();
    std::shared_ptr<ProcessPipe> lifeline;
    std::shared_ptr<ProcessPipe> report;
    if (supervisor) {
        lifeline = ProcessPipe::create(ProcessPipe::Buffer::Default);
        report = ProcessPipe::create(ProcessPipe::Buffer::Default);
    }
    SpawnObjects spawn;
    check(posix_spawn_file_actions_init(&spawn.actions), QStringLiteral("prepare process file actions"));
    spawn.hasActions = true;
    check(posix_spawnattr_init(&spawn.attributes), QStringLiteral("prepare process attributes"));
    spawn.hasAttributes = true;

    if (workingDirectory) {
        const QByteArray directory = QFile::encodeName(*workingDirectory);
        check(posix_spawn_file_actions_addchdir_np(&spawn.actions, directory.constData()),
              QStringLiteral("set process working directory"));
    }
    routeDescriptors(spawn.actions, standardOutput, standardError, lifeline.get(), report.get());
    resetSignals(spawn.attributes);

    const QByteArray path = QFile::encodeName(program);
    QList<QByteArray> argv{path};
    if (supervisor)
        argv.prepend(*supervisor);
    for (const QString &argument : arguments)
        argv.append(argument.toUtf8());
    CStringArray argvArray(argv);
    CStringArray environmentArray(environment ? environmentEntries(*environment) : QList<QByteArray>{});

    SpawnedChild child;
    check(posix_spawn(&child.pid, argv.first().constData(), &spawn.actions, &spawn.attributes, argvArray.data(),
                      environment ? environmentArray.data() : environ),
          startOperation);
    if (!supervisor)
        return child;
    report->closeWriteEnd();
    lifeline->closeReadEnd();
    if (const int error = supervisedStartError(*report); error != 0) {
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw ProcessLaunchError(error, startOperation);
    }
    // The only copy of the write end: the supervisor sees end of file when it closes.
    child.lifeline = ::fcntl(lifeline->writeDescriptor(), F_DUPFD_CLOEXEC, ProcessPipe::firstFreeDescriptor);
    if (child.lifeline < 0) {
        // Without a lifeline the supervisor would end the run at once; let it.
        const int error = errno;
        lifeline->closeWriteEnd();
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw ProcessLaunchError(error, startOperation);
    }
    return child;
}

void closeLifeline(int &lifeline)
{
    if (lifeline >= 0)
        ::close(lifeline);
    lifeline = -1;
}

std::optional<QString> installedSupervisor()
{
    static const QString path = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath()
        + QLatin1Char('/') + supervisorName;
    if (::access(QFile::encodeName(path).constData(), X_OK) != 0)
        return std::nullopt;
    return QFileInfo(path).canonicalFilePath();
}

std::optional<ChildEnd> reapChild(pid_t pid, bool supervised, bool block)
{
    // Looked at first without reaping (WNOWAIT), so that the identifier stays the child's.
    siginfo_t info{};
    int result = 0;
    do {
        info.si_pid = 0;
        result = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (result < 0 && errno == EINTR && block);
    if (result < 0)
        return errno == EINTR ? std::nullopt : std::optional(ChildEnd{});
    if (info.si_pid == 0)
        return std::nullopt;
    ChildEnd end;
    end.helperKilled = supervised && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
    if (end.helperKilled)
        ::kill(-pid, SIGKILL);
    int raw = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid, &raw, 0);
    } while (reaped < 0 && errno == EINTR);
    end.status = reaped < 0 ? 1 : exitStatusFromWait(raw);
    return end;
}

int exitStatusFromWait(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

void signalProcessGroup(pid_t pid, int signalNumber, bool reaped)
{
    if (::kill(-pid, signalNumber) != 0 && errno == ESRCH && !reaped)
        ::kill(pid, signalNumber);
}

} // namespace lumora
