// SPDX-License-Identifier: MIT
#include "agents/BackgroundFileWriter.h"

#include "agents/AgentsLogging.h"
#include "agents/QuickTaskStore.h"

#include "lumora/AtomicFile.h"

#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <cstring>
#include <QObject>

namespace lumora {

namespace {

// Buffers kept for reuse. While the disk is slower than a stream, every buffer of the backlog
// (up to 8 MiB of reads of up to 256 KiB) comes back here, and each one not kept would be made
// and grown again for the next read.
constexpr std::size_t spareBufferLimit = 48;

} // namespace

BackgroundFileWriter::BackgroundFileWriter() = default;

// Setting m_stopping does not cut the queue short: run() leaves only once m_jobs is empty, so the
// join waits until every job asked for has been written and its callbacks posted.
BackgroundFileWriter::~BackgroundFileWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

// Callers hold m_mutex, so two first jobs asked for at once from different threads cannot both
// start a thread.
void BackgroundFileWriter::startThreadLocked()
{
    // Started with the first job: a writer that is never asked to write costs no thread.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void BackgroundFileWriter::append(const QString &path, QByteArray bytes)
{
    // An empty append is dropped before it is counted or queued, so it never wakes the thread.
    if (bytes.isEmpty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        // Counted when queued and subtracted by run() only after the write, so queuedBytes()
        // covers a job that is still being written.
        m_queuedBytes += bytes.size();
        m_jobs.push_back({Job::Kind::Append, path, std::move(bytes), {}, nullptr, {}});
        startThreadLocked();
    }
    m_wake.notify_one();
}

void BackgroundFileWriter::replace(const QString &path, std::function<QByteArray()> content)
{
    {
        const std::lock_guard lock(m_mutex);
        // A replacement of the same path still waiting takes the newer content and keeps its
        // place. For example, replace(A, f1), append(B), replace(A, f2) before the thread starts
        // gives the queue "Replace A with f2", then "Append B". No wake is needed because a job is
        // already queued.
        for (Job &job : m_jobs) {
            if (job.kind == Job::Kind::Replace && job.path == path) {
                job.content = std::move(content);
                return;
            }
        }
        m_jobs.push_back({Job::Kind::Replace, path, {}, std::move(content), nullptr, {}});
        startThreadLocked();
    }
    m_wake.notify_one();
}

void BackgroundFileWriter::setResultHandler(QObject *context, ResultHandler handler)
{
    const std::lock_guard lock(m_mutex);
    m_resultContext = context;
    m_resultHandler = std::move(handler);
}

void BackgroundFileWriter::reportResult(const QString &path, const std::optional<QString> &failure)
{
    QObject *context = nullptr;
    ResultHandler handler;
    {
        // The handler and its context are copied under the lock but called outside it, through a
        // queued call on the context's thread.
        const std::lock_guard lock(m_mutex);
        context = m_resultContext;
        handler = m_resultHandler;
    }
    if (handler)
        post(context, [handler, path, failure] { handler(path, failure); });
}

qint64 BackgroundFileWriter::queuedBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

void BackgroundFileWriter::whenWritten(QObject *context, std::function<void()> done)
{
    {
        const std::lock_guard lock(m_mutex);
        // The thread takes jobs one at a time in order, so this Notify job posts `done` only after
        // every earlier job has been written.
        m_jobs.push_back({Job::Kind::Notify, {}, {}, {}, context, std::move(done)});
        startThreadLocked();
    }
    m_wake.notify_one();
}

void BackgroundFileWriter::whenQueuedAtMost(qint64 bytes, QObject *context, std::function<void()> ready)
{
    {
        const std::lock_guard lock(m_mutex);
        // Only one wish is kept. For example, with 9 MiB queued and bytes 8 MiB, the wish is
        // stored. run() posts it once a finished append brings the count to 8 MiB or less.
        // Otherwise any older wish is dropped and `ready` is posted now.
        if (m_queuedBytes > bytes) {
            m_readyBelow = bytes;
            m_readyContext = context;
            m_ready = std::move(ready);
            return;
        }
        m_readyBelow = -1;
        m_ready = {};
    }
    post(context, std::move(ready));
}

void BackgroundFileWriter::waitUntilWritten()
{
    std::unique_lock lock(m_mutex);
    // m_busy covers a job that has been popped but is still being written, so an empty queue alone
    // does not end the wait.
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void BackgroundFileWriter::retryFailedReplacements()
{
    {
        const std::lock_guard lock(m_mutex);
        // The map is emptied here. A retry that fails again is put back by write().
        for (auto &[path, content] : std::exchange(m_failedReplacements, {})) {
            // A queued replacement of the same path already carries newer content, so the failed
            // content is dropped.
            const bool newerWaits = std::any_of(m_jobs.begin(), m_jobs.end(), [&path = path](const Job &job) {
                return job.kind == Job::Kind::Replace && job.path == path;
            });
            if (!newerWaits)
                m_jobs.push_back({Job::Kind::Replace, path, {}, std::move(content), nullptr, {}});
        }
        if (m_jobs.empty())
            return;
        startThreadLocked();
    }
    m_wake.notify_one();
}

QByteArray BackgroundFileWriter::recycledBuffer(qsizetype capacity)
{
    QByteArray buffer;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_spareBuffers.empty()) {
            buffer = std::move(m_spareBuffers.back());
            m_spareBuffers.pop_back();
        }
    }
    if (buffer.capacity() < capacity)
        buffer.reserve(capacity);
    return buffer;
}

void BackgroundFileWriter::releaseSpareBuffers()
{
    std::vector<QByteArray> spares;
    {
        const std::lock_guard lock(m_mutex);
        // The buffers are freed when `spares` goes out of scope, after the lock is released.
        spares.swap(m_spareBuffers);
    }
}

void BackgroundFileWriter::post(QObject *context, std::function<void()> callback)
{
    QMetaObject::invokeMethod(context, std::move(callback), Qt::QueuedConnection);
}

void BackgroundFileWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // This is reached only when stopping, because the wait ends only on a stop or a job. The
        // loop therefore drains the queue before it returns.
        if (m_jobs.empty()) // stopping, and everything is written
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // The lock is released during the write, so askers can keep queueing while the disk is
        // slow.
        lock.unlock();
        write(job);
        lock.lock();
        m_busy = false;
        if (job.kind == Job::Kind::Append) {
            m_queuedBytes -= job.bytes.size();
            // A buffer is kept only while it is shared with no one. It is then emptied for
            // recycledBuffer().
            if (m_spareBuffers.size() < spareBufferLimit && job.bytes.isDetached()) {
                job.bytes.resize(0);
                m_spareBuffers.push_back(std::move(job.bytes));
            }
            // The wish is checked only when an append finishes, because only that lowers
            // m_queuedBytes.
            if (m_ready && m_queuedBytes <= m_readyBelow) {
                post(m_readyContext, std::exchange(m_ready, {}));
                m_readyBelow = -1;
            }
        }
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

void BackgroundFileWriter::write(Job &job)
{
    switch (job.kind) {
    case Job::Kind::Append:
        if (const int error = QuickTaskStore::appendBytes(job.bytes, job.path)) {
            const QString reason = QString::fromLocal8Bit(std::strerror(error));
            qCWarning(lcAgents) << "not written:" << job.path << reason;
            // insert succeeds only for the first failure since the last good append, so the
            // handler hears of it once.
            if (m_failingAppends.insert(job.path).second)
                reportResult(job.path, reason);
        } else {
            m_failingAppends.erase(job.path);
        }
        break;
    case Job::Kind::Replace:
        try {
            // `content` runs here, on the writer's thread.
            writeFileAtomically(job.path, job.content());
            {
                const std::lock_guard lock(m_mutex);
                m_failedReplacements.erase(job.path);
            }
            reportResult(job.path, std::nullopt);
        } catch (const Error &error) {
            // The previous file stays; the next replacement, or a retry, tries again.
            qCWarning(lcAgents) << "not written:" << error.message();
            {
                const std::lock_guard lock(m_mutex);
                // The content function is kept so that retryFailedReplacements() can queue it
                // again.
                m_failedReplacements[job.path] = job.content;
            }
            reportResult(job.path, error.message());
        }
        // Releases the content function and whatever it holds as soon as the job is done.
        job.content = {};
        break;
    case Job::Kind::Notify: post(job.context, std::move(job.callback)); break;
    }
}

} // namespace lumora
