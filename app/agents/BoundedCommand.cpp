// SPDX-License-Identifier: MIT
#include "agents/BoundedCommand.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

extern char **environ;

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds pollStep{50};
// A version answer or a PATH is a line or two; a program that floods its output keeps being
// read (so it never blocks on a full pipe) but only this much of it is kept.
constexpr qsizetype outputLimit = 1024 * 1024;

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor that closes itself; -1 when closed.
class Descriptor final {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { close(); }

    int get() const { return m_fd; }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Both ends close-on-exec and above the standard descriptors, so that the child's dup2 onto
// 1 and 2 never meets a pipe end that already sits there.
void makePipe(Descriptor &readEnd, Descriptor &writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw BoundedCommandStartError(systemMessage(errno));
    for (int i = 0; i < 2; ++i) {
        if (fds[i] < 3) {
            const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
            const int error = errno;
            ::close(fds[i]);
            if (moved < 0) {
                ::close(fds[1 - i]);
                throw BoundedCommandStartError(systemMessage(error));
            }
            fds[i] = moved;
        }
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
}

class CStrings final {
public:
    void append(const QString &text) { m_storage.push_back(text.toLocal8Bit()); }
    char **data()
    {
        m_pointers.clear();
        for (QByteArray &item : m_storage)
            m_pointers.push_back(item.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};

int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// Signals the child's group; the child alone when it never got as far as its own group.
// Once the child is reaped its identifier may belong to someone else, so then only the
// group (which cannot be reused while any member lives) is signalled.
void signalGroup(pid_t pid, int signalNumber, bool reaped)
{
    if (::kill(-pid, signalNumber) != 0 && errno == ESRCH && !reaped)
        ::kill(pid, signalNumber);
}

// Collects the child's output and its exit, never waiting past the deadline.
class ChildWatch final {
public:
    ChildWatch(pid_t pid, Descriptor &out, Descriptor &err) : m_pid(pid), m_out(out), m_err(err) {}

    bool reaped() const { return m_reaped; }
    int status() const { return m_status; }
    bool pipesOpen() const { return m_out.get() >= 0 || m_err.get() >= 0; }

    // Reads and reaps until both pipes are at end of file and the child is reaped, or until
    // the deadline. Returns whether everything finished.
    bool runUntil(Clock::time_point deadline, QByteArray &standardOutput, QByteArray &standardError)
    {
        while (true) {
            tryReap();
            if (m_reaped && !pipesOpen())
                return true;
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // While the child runs with both pipes closed, poll() has nothing to wait on;
            // the short step keeps looking for its exit.
            const int timeout = int(std::min(remaining, pollStep).count()) + 1;
            std::array<pollfd, 2> fds{{{m_out.get(), POLLIN, 0}, {m_err.get(), POLLIN, 0}}};
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0) {
                drain(fds[0], m_out, standardOutput);
                drain(fds[1], m_err, standardError);
            }
        }
    }

    void reapBlocking()
    {
        while (!m_reaped) {
            int status = 0;
            const pid_t result = ::waitpid(m_pid, &status, 0);
            if (result == m_pid) {
                m_reaped = true;
                m_status = decodeStatus(status);
            } else if (result < 0 && errno != EINTR) {
                m_reaped = true;
                m_status = 1;
            }
        }
    }

private:
    void tryReap()
    {
        if (m_reaped)
            return;
        int status = 0;
        const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
        if (result == m_pid) {
            m_reaped = true;
            m_status = decodeStatus(status);
        } else if (result < 0 && errno != EINTR) {
            m_reaped = true;
            m_status = 1;
        }
    }

    static void drain(const pollfd &entry, Descriptor &descriptor, QByteArray &sink)
    {
        if (descriptor.get() < 0 || entry.revents == 0)
            return;
        char buffer[4096];
        const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
        if (count > 0)
            sink.append(buffer, std::min<qsizetype>(count, std::max<qsizetype>(0, outputLimit - sink.size())));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            descriptor.close();
    }

    pid_t m_pid;
    Descriptor &m_out;
    Descriptor &m_err;
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace

BoundedCommand::BoundedCommand(QString program, QStringList arguments)
    : m_program(std::move(program)), m_arguments(std::move(arguments))
{
}

BoundedCommand::Result BoundedCommand::run(std::chrono::milliseconds limit, std::chrono::milliseconds grace) const
{
    Descriptor outRead, outWrite, errRead, errWrite;
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    // Descriptors the application opened without close-on-exec stay out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t allSignals, noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    CStrings argv;
    argv.append(m_program);
    for (const QString &argument : m_arguments)
        argv.append(argument);
    CStrings environment;
    if (m_environment) {
        for (auto it = m_environment->cbegin(); it != m_environment->cend(); ++it)
            environment.append(it.key() + QLatin1Char('=') + it.value());
    }

    pid_t pid = 0;
    const QByteArray path = m_program.toLocal8Bit();
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(),
                                      m_environment ? environment.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write ends must go, or the pipes never reach end of file.
    outWrite.close();
    errWrite.close();
    if (spawned != 0)
        throw BoundedCommandStartError(systemMessage(spawned));

    Result result;
    ChildWatch watch(pid, outRead, errRead);
    const bool finished = watch.runUntil(Clock::now() + limit, result.standardOutput, result.standardError);
    if (!finished && !watch.reaped()) {
        result.timedOut = true;
        signalGroup(pid, SIGINT, false);
        signalGroup(pid, SIGTERM, false);
        watch.runUntil(Clock::now() + grace, result.standardOutput, result.standardError);
    }
    // Whatever is left of the group (the program itself when it ignored the signals, or
    // something it started that still holds the pipes) is killed, and the program reaped.
    if (!watch.reaped() || watch.pipesOpen())
        signalGroup(pid, SIGKILL, watch.reaped());
    watch.reapBlocking();
    result.exitStatus = watch.status();
    return result;
}

} // namespace lumora
