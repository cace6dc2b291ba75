// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace lumora {

class ProcessPipe;

// Reads the read end of a child's output pipe on the thread it lives on (the main thread),
// through a QSocketNotifier and non-blocking reads, so the event loop never waits on a child.
// Each chunk goes to onData in the order read; onEndOfFile is called once, after the last
// chunk, when every writer has closed the pipe.
class PipeReader final : public QObject {
    Q_OBJECT
public:
    explicit PipeReader(std::shared_ptr<ProcessPipe> pipe, QObject *parent = nullptr);
    ~PipeReader() override;

    // The chunk is the reader's own buffer, valid during the call only: it is kept from read
    // to read rather than made afresh.
    std::function<void(QByteArrayView chunk)> onData;
    std::function<void()> onEndOfFile;

    // Starts watching; call after the callbacks are set.
    void start();
    // Reads, without waiting, what the pipe holds right now (not what a writer adds meanwhile)
    // and hands it to onData; reports end of file when it is reached. For a run that is being
    // completed while a descendant still holds the pipe open.
    void drainAvailable();
    // Stops watching; nothing more is reported.
    void stop();
    // While paused nothing is read from the pipe (its writer waits once it is full);
    // drainAvailable() reads all the same.
    void setPaused(bool paused);

    bool reachedEndOfFile() const { return m_endOfFile; }

private:
    // Reads until the pipe is empty, at end of file, or about `budget` bytes were taken;
    // with `bounded`, also until the wake-up's time is used up or the reader is paused.
    void readAvailable(qint64 budget, bool bounded);
    void updateNotifier();
    void yieldToEventLoop();
    void finish();

    std::shared_ptr<ProcessPipe> m_pipe;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_endOfFile = false;
    bool m_stopped = false;
    bool m_paused = false;
    bool m_yielding = false;
};

} // namespace lumora
