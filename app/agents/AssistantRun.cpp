// SPDX-License-Identifier: MIT
#include "agents/AssistantRun.h"

#include "agents/PipeReader.h"
#include "agents/ProcessGroupTask.h"
#include "agents/ProcessPipe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <utility>

namespace lumora {

QString rawValue(QuickTaskStream stream)
{
    return stream == QuickTaskStream::StandardOutput ? QStringLiteral("stdout") : QStringLiteral("stderr");
}

namespace {

// Length of the line-break character that ends (or starts) the UTF-8 text, 0 when none:
// U+000A to U+000D, U+0085, U+2028 and U+2029.
qsizetype newlineAtEnd(QByteArrayView text)
{
    const auto size = text.size();
    if (size >= 1 && text.at(size - 1) >= 0x0A && text.at(size - 1) <= 0x0D)
        return 1;
    if (size >= 2 && text.sliced(size - 2) == QByteArrayView("\xC2\x85"))
        return 2;
    if (size >= 3
        && (text.sliced(size - 3) == QByteArrayView("\xE2\x80\xA8")
            || text.sliced(size - 3) == QByteArrayView("\xE2\x80\xA9")))
        return 3;
    return 0;
}

qsizetype newlineAtStart(QByteArrayView text)
{
    if (text.size() >= 1 && text.at(0) >= 0x0A && text.at(0) <= 0x0D)
        return 1;
    if (text.startsWith(QByteArrayView("\xC2\x85")))
        return 2;
    if (text.startsWith(QByteArrayView("\xE2\x80\xA8")) || text.startsWith(QByteArrayView("\xE2\x80\xA9")))
        return 3;
    return 0;
}

// The line as UTF-8 without line breaks at its ends. Bytes that are no UTF-8 become U+FFFD
// (in `repaired`, which then holds the line) rather than costing the line: the raw log and the
// answer keep everything the program wrote.
QByteArrayView cleanLine(QByteArrayView bytes, QByteArray &repaired)
{
    if (!bytes.isValidUtf8()) {
        repaired = QString::fromUtf8(bytes).toUtf8();
        bytes = repaired;
    }
    while (const qsizetype n = newlineAtStart(bytes))
        bytes = bytes.sliced(n);
    while (const qsizetype n = newlineAtEnd(bytes))
        bytes.chop(n);
    return bytes;
}

void deleteLaterReader(PipeReader *reader)
{
    reader->deleteLater();
}

} // namespace

struct AssistantRun::Stream {
    QuickTaskStream kind;
    std::shared_ptr<ProcessPipe> pipe;
    // Deleted from the event loop: a reader may be the one reporting when the run ends.
    std::unique_ptr<PipeReader, void (*)(PipeReader *)> reader{nullptr, deleteLaterReader};
    // Bytes not yet ended by a line feed.
    QByteArray pending;
    // The line being read went over maximumLineBytes and is being reported in pieces.
    bool cutting = false;

    bool atEnd() const { return reader && reader->reachedEndOfFile(); }
};

AssistantRun::AssistantRun(QString executablePath, QStringList arguments, QString workingDirectory,
                           QMap<QString, QString> environment, QObject *parent)
    : QObject(parent), m_stdout(new Stream{QuickTaskStream::StandardOutput, ProcessPipe::create()}),
      m_stderr(new Stream{QuickTaskStream::StandardError, ProcessPipe::create()})
{
    m_process =
        std::make_shared<ProcessGroupTask>(std::move(executablePath), std::move(arguments), std::move(workingDirectory),
                                           std::move(environment), m_stdout->pipe, m_stderr->pipe);
}

AssistantRun::~AssistantRun() = default;

void AssistantRun::start()
{
    for (Stream *stream : {m_stdout.get(), m_stderr.get()}) {
        stream->reader.reset(new PipeReader(stream->pipe));
        stream->reader->onData = [this, stream](QByteArrayView chunk) {
            readChunk(*stream, chunk);
            Q_EMIT outputBatchEnded();
        };
        stream->reader->onEndOfFile = [this] { handleEndOfFile(); };
    }
    // The waiting thread only posts the exit to the main thread; the application object
    // outlives every run, and the run is looked up again there.
    const QPointer<AssistantRun> self(this);
    m_process->terminationHandler = [self](ProcessGroupTask &process) {
        const qint32 status = process.terminationStatus();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status] {
            if (self)
                self->handleExit(status);
            },
            Qt::QueuedConnection);
    };
    try {
        m_process->run();
    } catch (...) {
        m_stdout->reader.reset();
        m_stderr->reader.reset();
        throw;
    }
    m_stdout->reader->start();
    m_stderr->reader->start();
}

void AssistantRun::setReadingPaused(bool paused)
{
    for (Stream *stream : {m_stdout.get(), m_stderr.get()}) {
        if (stream->reader)
            stream->reader->setPaused(paused);
    }
}

// ---- lines ----------------------------------------------------------------------------------

void AssistantRun::readChunk(Stream &stream, QByteArrayView chunk)
{
    if (m_finished)
        return;
    // Lines are taken from the chunk where they lie; only a line that spans reads is copied
    // (into `pending`, whose allocation is kept). Listeners never end the run while it is
    // reading (finishing is deferred), so the chunk stays valid for the whole loop.
    const char *const data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype start = 0;
    while (start < size) {
        const auto *found = static_cast<const char *>(std::memchr(data + start, '\n', size_t(size - start)));
        if (!found)
            break;
        const qsizetype end = found - data;
        if (stream.pending.isEmpty()) {
            emitLine(stream, chunk.sliced(start, end - start));
        } else {
            stream.pending.append(chunk.sliced(start, end - start));
            emitLine(stream, stream.pending);
            stream.pending.resize(0);
        }
        stream.cutting = false;
        start = end + 1;
    }
    stream.pending.append(chunk.sliced(start));
    // A line that never ends goes on in pieces, each cut before a UTF-8 sequence begins.
    while (stream.pending.size() >= maximumLineBytes) {
        if (!std::exchange(stream.cutting, true))
            Q_EMIT lineTooLong(stream.kind);
        qsizetype cut = maximumLineBytes;
        while (cut > maximumLineBytes - 4 && (uchar(stream.pending.at(cut)) & 0xC0) == 0x80)
            --cut;
        emitLine(stream, QByteArrayView(stream.pending).first(cut));
        stream.pending.remove(0, cut);
    }
}

void AssistantRun::emitLine(Stream &stream, QByteArrayView bytes)
{
    QByteArray repaired;
    const QByteArrayView line = cleanLine(bytes, repaired);
    if (!line.isEmpty())
        Q_EMIT lineRead(stream.kind, line);
}

// ---- the end --------------------------------------------------------------------------------

void AssistantRun::handleExit(qint32 status)
{
    if (m_exited)
        return;
    m_exited = true;
    m_exitStatus = status;
    if (m_stdout->atEnd() && m_stderr->atEnd()) {
        scheduleFinish();
        return;
    }
    // Something the program started still holds a pipe: give it a moment, then finish with
    // what the pipes hold by then rather than wait for it.
    QTimer::singleShot(exitDrainGrace, this, &AssistantRun::scheduleFinish);
}

void AssistantRun::handleEndOfFile()
{
    if (m_exited && m_stdout->atEnd() && m_stderr->atEnd())
        scheduleFinish();
}

void AssistantRun::scheduleFinish()
{
    if (m_finishScheduled)
        return;
    m_finishScheduled = true;
    // Out of the reader's or timer's call stack, since listeners may delete the run.
    QTimer::singleShot(0, this, &AssistantRun::finish);
}

void AssistantRun::finish()
{
    // Everything written so far is in the pipes; read it without waiting for writers that
    // are still around.
    for (Stream *stream : {m_stdout.get(), m_stderr.get()}) {
        stream->reader->drainAvailable();
        stream->reader->stop();
    }
    // A last line without a line feed.
    for (Stream *stream : {m_stdout.get(), m_stderr.get()}) {
        if (!stream->pending.isEmpty())
            emitLine(*stream, std::exchange(stream->pending, {}));
    }
    Q_EMIT outputBatchEnded();
    m_finished = true;
    Q_EMIT finished(m_exitStatus);
}

// ---- stopping -------------------------------------------------------------------------------

bool AssistantRun::isLive() const
{
    // The leader may have exited while something it started lives on in its group (and
    // holds the pipes): a stop reaches those too.
    return m_process->isRunning() || (m_process->hasStarted() && m_process->isGroupAlive());
}

std::optional<QString> AssistantRun::unexpectedEnd() const
{
    // A stop's last step kills the whole group, the helper included: that end was asked for.
    if (m_stopRequested || !m_process->helperWasKilled())
        return std::nullopt;
    return QStringLiteral("The run was ended unexpectedly: its helper process (lumora-supervisor) was killed.");
}

void AssistantRun::sendSignal(int signalNumber) const
{
    m_process->sendSignal(signalNumber);
}

void AssistantRun::stop(std::span<const StopStep> steps)
{
    m_stopRequested = true;
    if (!isLive())
        return;
    for (const StopStep &step : steps) {
        const int signalNumber = step.signal;
        const auto send = [this, signalNumber] {
            if (!m_finished && isLive())
                sendSignal(signalNumber);
        };
        if (step.after.count() <= 0)
            send();
        else
            QTimer::singleShot(step.after, this, send);
    }
}

void AssistantRun::stopAllForTermination(const QList<AssistantRun *> &runs)
{
    if (runs.isEmpty())
        return;
    const auto anyLive = [&] {
        return std::any_of(runs.begin(), runs.end(), [](const AssistantRun *run) { return run->isLive(); });
    };
    const auto waitUpTo = [&](std::chrono::milliseconds limit) {
        const QDeadlineTimer deadline(limit); // monotonic
        while (!deadline.hasExpired() && anyLive())
            QThread::msleep(50);
    };
    for (AssistantRun *run : runs) {
        if (run->isLive()) {
            run->m_stopRequested = true;
            run->sendSignal(SIGINT);
        }
    }
    waitUpTo(std::chrono::milliseconds(400));
    for (AssistantRun *run : runs) {
        if (run->isLive())
            run->sendSignal(SIGTERM);
    }
    waitUpTo(std::chrono::milliseconds(1000));
    for (AssistantRun *run : runs) {
        if (run->isLive())
            run->sendSignal(SIGKILL);
    }
    waitUpTo(std::chrono::milliseconds(200));
}

} // namespace lumora
