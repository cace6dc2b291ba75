// SPDX-License-Identifier: MIT
#include "agents/BoundedCommand.h"

#include "agents/ChildSpawn.h"
#include "agents/ProcessPipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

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

// Collects the child's output and its exit, never waiting past the deadline.
class ChildWatch final {
public:
    ChildWatch(const SpawnedChild &child, ProcessPipe &out, ProcessPipe &err)
        : m_pid(child.pid), m_supervised(child.lifeline >= 0), m_out(out), m_err(err)
    {
    }

    bool reaped() const { return m_reaped; }
    int status() const { return m_status; }
    bool pipesOpen() const { return m_out.readDescriptor() >= 0 || m_err.readDescriptor() >= 0; }

    // Reads and reaps until both pipes are at end of file and the child is reaped, or until
    // the deadline. Returns whether everything finished.
    bool runUntil(Clock::time_point deadline, QByteArray &standardOutput, QByteArray &standardError)
    {
        while (true) {
            reap(false);
            if (m_reaped && !pipesOpen())
                return true;
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // While the child runs with both pipes closed, poll() has nothing to wait on;
            // the short step keeps looking for its exit.
            const int timeout = int(std::min(remaining, pollStep).count()) + 1;
            std::array<pollfd, 2> fds{{{m_out.readDescriptor(), POLLIN, 0}, {m_err.readDescriptor(), POLLIN, 0}}};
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
        while (!m_reaped)
            reap(true);
    }

private:
    void reap(bool block)
    {
        if (m_reaped)
            return;
        if (const std::optional<ChildEnd> end = reapChild(m_pid, m_supervised, block)) {
            m_reaped = true;
            m_status = end->status;
        }
    }

    static void drain(const pollfd &entry, ProcessPipe &pipe, QByteArray &sink)
    {
        if (pipe.readDescriptor() < 0 || entry.revents == 0)
            return;
        char buffer[4096];
        const ssize_t count = ::read(pipe.readDescriptor(), buffer, sizeof buffer);
        if (count > 0)
            sink.append(buffer, std::min<qsizetype>(count, std::max<qsizetype>(0, outputLimit - sink.size())));
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            pipe.closeReadEnd();
    }

    pid_t m_pid;
    bool m_supervised;
    ProcessPipe &m_out;
    ProcessPipe &m_err;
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
    std::shared_ptr<ProcessPipe> out;
    std::shared_ptr<ProcessPipe> err;
    SpawnedChild child;
    try {
        out = ProcessPipe::create();
        err = ProcessPipe::create();
        child = spawnChild(m_program, m_arguments, m_environment, std::nullopt, *out, *err);
    } catch (const ProcessLaunchError &error) {
        throw BoundedCommandStartError(systemMessage(error.code()));
    }

    const pid_t pid = child.pid;
    Result result;
    ChildWatch watch(child, *out, *err);
    const bool finished = watch.runUntil(Clock::now() + limit, result.standardOutput, result.standardError);
    if (!finished && !watch.reaped()) {
        result.timedOut = true;
        signalProcessGroup(pid, SIGINT, false);
        signalProcessGroup(pid, SIGTERM, false);
        watch.runUntil(Clock::now() + grace, result.standardOutput, result.standardError);
    }
    // Whatever is left of the group (the program itself when it ignored the signals, or
    // something it started that still holds the pipes) is killed, and the program reaped.
    if (!watch.reaped() || watch.pipesOpen())
        signalProcessGroup(pid, SIGKILL, watch.reaped());
    watch.reapBlocking();
    closeLifeline(child.lifeline);
    result.exitStatus = watch.status();
    return result;
}

} // namespace lumora
