// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class QObject;

namespace lumora {

// Writes files on a thread of its own, in the order they were asked for: appends, and whole
// files replaced atomically (a replacement still waiting gives way to a newer one of the same
// file: only the newest content matters). The thread that asks hands the bytes over and goes
// on, so a slow disk never holds the interface; it waits only when it asks to.
//
// Errors are logged and handed to the result handler, if one is set. Destroying the writer
// first writes everything asked for. Callbacks run on their context object's thread, which
// must outlive the writer.
class BackgroundFileWriter final {
public:
    BackgroundFileWriter();
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter &) = delete;
    BackgroundFileWriter &operator=(const BackgroundFileWriter &) = delete;

    // Appends the bytes to the file (created when missing), opening and closing it.
    void append(const QString &path, QByteArray bytes);
    // Replaces the file atomically with what `content` makes; `content` runs on the writer's
    // thread, so that putting the bytes together costs the asking thread nothing either.
    void replace(const QString &path, std::function<QByteArray()> content);

    // Told of every replacement (`failure` empty when it was written, else the error's
    // message) and of the first failed append to a file after a good one (`failure` is the
    // system's reason). Set it before the first write.
    using ResultHandler = std::function<void(const QString &path, const std::optional<QString> &failure)>;
    void setResultHandler(QObject *context, ResultHandler handler);

    // Bytes of appends asked for and not yet written.
    qint64 queuedBytes() const;
    // `done` runs once everything asked for before this call has been written.
    void whenWritten(QObject *context, std::function<void()> done);
    // `ready` runs once at most `bytes` of appends wait (at once, from the event loop, when
    // that is so already). One such wish at a time: a new one replaces the last.
    void whenQueuedAtMost(qint64 bytes, QObject *context, std::function<void()> ready);
    // Blocks until everything asked for so far has been written.
    void waitUntilWritten();
    // Asks again for each replacement whose last write failed (and for which no newer one
    // waits), with the content it had.
    void retryFailedReplacements();

    // An empty buffer whose memory an earlier append used, else a new one, with room for at
    // least `capacity` bytes: streams reuse their buffers, sized once, instead of growing a new
    // one for every read (each growth of a big buffer is an allocation and a copy).
    QByteArray recycledBuffer(qsizetype capacity = 0);
    // Frees the buffers kept for reuse (when no stream is left to use them).
    void releaseSpareBuffers();

private:
    struct Job {
        enum class Kind { Append, Replace, Notify } kind;
        QString path;
        QByteArray bytes;
        std::function<QByteArray()> content;
        QObject *context = nullptr;
        std::function<void()> callback;
    };
    void startThreadLocked();
    void run();
    void write(Job &job);
    void post(QObject *context, std::function<void()> callback);
    void reportResult(const QString &path, const std::optional<QString> &failure);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    qint64 m_queuedBytes = 0;
    qint64 m_readyBelow = -1;
    QObject *m_readyContext = nullptr;
    std::function<void()> m_ready;
    std::vector<QByteArray> m_spareBuffers;
    QObject *m_resultContext = nullptr;
    ResultHandler m_resultHandler;
    // Files whose last append failed (the writer's thread only): told once until one works.
    std::set<QString> m_failingAppends;
    // The content of each replacement whose last write failed, by path.
    std::map<QString, std::function<QByteArray()>> m_failedReplacements;
    std::thread m_thread;
};

} // namespace lumora
