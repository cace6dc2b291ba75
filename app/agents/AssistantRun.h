// SPDX-License-Identifier: MIT
#pragma once

#include "agents/AssistantStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace lumora {

class PipeReader;
class ProcessGroupTask;
class ProcessPipe;

// One run of an assistant program, from its spawn to the moment every line it wrote has been
// handed on: the program leads a process group of its own, its standard output and standard
// error are read on the main thread as they arrive and split into lines, and `finished` comes
// once the program has exited and both pipes reached end of file, or exitDrainGrace after the
// exit when something the program started still holds a pipe open (whatever the pipes hold
// by then is read first). Quick tasks and voice rewrites are both built on it; what a line
// means is theirs (AssistantOutput).
//
// Lines are UTF-8 without the line-break characters at their ends (U+000A to U+000D, U+0085,
// U+2028, U+2029); bytes that are no UTF-8 become U+FFFD and the line is kept; blank lines
// are not reported. A line is reported whole up to maximumLineBytes, far above any real answer
// (a Codex answer is one JSON line); a longer one is announced by lineTooLong and then reported
// in pieces of that size as it streams, so one runaway line never has to fit in memory.
//
// Main thread only. The object may be destroyed once `finished` has been emitted, or at any
// time before `start()`; destroying it neither signals nor waits for the program.
class AssistantRun final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds exitDrainGrace{3000};
    static constexpr qsizetype maximumLineBytes = qsizetype(64) * 1024 * 1024;

    // One step of a stop: `signal` sent `after` the stop was asked for, while the run's
    // process group lives.
    struct StopStep {
        std::chrono::milliseconds after;
        int signal;
    };

    AssistantRun(QString executablePath, QStringList arguments, QString workingDirectory,
                 QMap<QString, QString> environment, QObject *parent = nullptr);
    ~AssistantRun() override;

    // Spawns the program; throws ProcessLaunchError (nothing is reported afterwards then).
    void start();

    // Marks the run stopped and sends the steps' signals at their times while any process
    // of the group lives. A run that has already exited gets no signal.
    void stop(std::span<const StopStep> steps);
    bool stopRequested() const { return m_stopRequested; }
    // The program or something it started (in its group) still lives.
    bool isLive() const;
    void sendSignal(int signalNumber) const;

    // Blocking, for termination: interrupt every live run, then terminate and kill what is
    // left, waiting up to 0.4 s, 1.0 s and 0.2 s between the steps. Each signalled run is
    // marked stopped; nothing is emitted here.
    static void stopAllForTermination(const QList<AssistantRun *> &runs);

    const ProcessGroupTask &process() const { return *m_process; }
    // Why the run ended without its program's say, once finished: its helper process was
    // killed (the program was then ended with it). Nothing for a run that ended by itself or
    // was stopped.
    std::optional<QString> unexpectedEnd() const;

    // While paused no output is read (the program waits at its full pipe); the end of the
    // run still reads what its pipes hold.
    void setReadingPaused(bool paused);

Q_SIGNALS:
    // One line (or piece of a line) of output, in the order written per stream. The view is
    // valid during the emission only; connect directly.
    void lineRead(lumora::QuickTaskStream stream, QByteArrayView line);
    // A line reached maximumLineBytes: it follows in pieces. Once per such line, before them.
    void lineTooLong(lumora::QuickTaskStream stream);
    // The lines of one read have all been reported: a moment to write what they produced.
    void outputBatchEnded();
    // Once, after the last line; from the event loop, never from inside a read.
    void finished(qint32 exitStatus);

private:
    struct Stream;
    void readChunk(Stream &stream, QByteArrayView chunk);
    void emitLine(Stream &stream, QByteArrayView bytes);
    void handleEndOfFile();
    void handleExit(qint32 status);
    void scheduleFinish();
    void finish();

    std::shared_ptr<ProcessGroupTask> m_process;
    std::unique_ptr<Stream> m_stdout;
    std::unique_ptr<Stream> m_stderr;
    bool m_exited = false;
    qint32 m_exitStatus = 0;
    bool m_finishScheduled = false;
    bool m_finished = false;
    bool m_stopRequested = false;
};

} // namespace lumora
