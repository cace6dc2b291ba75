// SPDX-License-Identifier: MIT
// lumora-supervisor: stands between Lumora and one assistant program, so that the program's
// process group ends when Lumora does, however Lumora ends (a kill -9 included).
//
//   lumora-supervisor PROGRAM [ARGUMENT...]
//
// Started by Lumora as the leader of a new process group, with descriptor 3 the read end of a
// pipe whose only writer is Lumora (the lifeline) and descriptor 4 the write end of a pipe on
// which the start is reported. It starts PROGRAM in the same group with default signal handling,
// an empty signal mask, its standard descriptors and nothing else, and reports on descriptor 4
// the error number of a failed start (then exits 127) or closes it once the program runs.
// Then it waits:
// - the program exits: the supervisor exits with the program's exit code, or 128 + the signal
//   that ended it, which is how Lumora reads a status anyway;
// - the lifeline reaches end of file (Lumora is gone): the group gets SIGTERM, then, a second
//   later or once the program has gone, SIGKILL, the supervisor included.
// Interrupt, terminate, hang-up and quit are ignored here: Lumora sends them to the whole
// group to stop the program, and the supervisor stays to report how the program ended.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int lifelineDescriptor = 3;
constexpr int reportDescriptor = 4;
constexpr int exitGraceMilliseconds = 1000;

void noteChild(int) {}

void writeWhole(int descriptor, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

int statusOf(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return 1;
}

// The program in this group, with what the supervisor ignores and blocks undone.
int startProgram(char **argv, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int result = posix_spawn_file_actions_init(&actions);
    if (result != 0)
        return result;
    result = posix_spawnattr_init(&attributes);
    if (result != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    result = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (result == 0)
        result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (result == 0)
        result = posix_spawnattr_setsigdefault(&attributes, &all);
    if (result == 0)
        result = posix_spawnattr_setsigmask(&attributes, &none);
    if (result == 0)
        result = posix_spawn(pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Waits for the program's exit or the lifeline's end; true when the program was reaped.
bool waitForProgram(pid_t program, int *status, int timeoutMilliseconds, bool watchLifeline, const sigset_t &waitMask)
{
    timespec limit{timeoutMilliseconds / 1000, long(timeoutMilliseconds % 1000) * 1000000L};
    timespec started{};
    ::clock_gettime(CLOCK_MONOTONIC, &started);
    for (;;) {
        int raw = 0;
        const pid_t reaped = ::waitpid(program, &raw, WNOHANG);
        if (reaped == program) {
            *status = statusOf(raw);
            return true;
        }
        if (reaped < 0 && errno != EINTR) {
            *status = 1;
            return true;
        }
        pollfd lifeline{watchLifeline ? lifelineDescriptor : -1, POLLIN, 0};
        timespec remaining{};
        const timespec *wait = nullptr;
        if (timeoutMilliseconds >= 0) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long long elapsed = (now.tv_sec - started.tv_sec) * 1000000000LL + (now.tv_nsec - started.tv_nsec);
            const long long left = limit.tv_sec * 1000000000LL + limit.tv_nsec - elapsed;
            if (left <= 0)
                return false;
            remaining = {time_t(left / 1000000000LL), long(left % 1000000000LL)};
            wait = &remaining;
        }
        // SIGCHLD is let through only while waiting here, so an exit is never missed.
        const int ready = ::ppoll(&lifeline, 1, wait, &waitMask);
        // A lifeline that was never given (POLLNVAL) counts as one that ended.
        if (ready > 0 && (lifeline.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            char byte = 0;
            const ssize_t count = ::read(lifelineDescriptor, &byte, 1);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
                return false;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 127;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::sigaction(signalNumber, &ignore, nullptr);
    struct sigaction child {};
    child.sa_handler = noteChild;
    ::sigaction(SIGCHLD, &child, nullptr);
    sigset_t childOnly;
    sigemptyset(&childOnly);
    sigaddset(&childOnly, SIGCHLD);
    sigset_t waitMask;
    ::sigprocmask(SIG_BLOCK, &childOnly, &waitMask);
    sigdelset(&waitMask, SIGCHLD);

    pid_t program = 0;
    const int failure = startProgram(argv + 1, &program);
    if (failure != 0) {
        writeWhole(reportDescriptor, &failure, sizeof failure);
        return 127;
    }
    ::close(reportDescriptor);
    // The output pipes are the program's: the supervisor keeps no copy that could hold them open.
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);

    int status = 1;
    if (waitForProgram(program, &status, -1, true, waitMask))
        return status;
    // Lumora is gone: nobody reads the output or reports the end any more.
    ::kill(0, SIGTERM);
    waitForProgram(program, &status, exitGraceMilliseconds, false, waitMask);
    ::kill(0, SIGKILL);
    return 137;
}
