// SPDX-License-Identifier: MIT
#pragma once

// The one asynchronous model of the system: operations return QFuture<T>; callers continue
// on their own thread with whenFinished(future, context, ...), which never calls back once the
// context is gone (Qt 6.4's future.then(context, ...) asserts in that case). Errors travel as
// exceptions (std::exception_ptr) and come out of future.result(). Delays and polls run on
// QTimer, which uses the monotonic clock.

#include <QDeadlineTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace lumora::async {

// A promise that can be copied into callbacks; the first resolve/fail wins, later ones are
// ignored. When every copy is gone unresolved, the future is cancelled.
template <typename T>
class Promise {
public:
    Promise() : m_promise(std::make_shared<QPromise<T>>())
    {
        m_promise->start();
    }

    QFuture<T> future() const { return m_promise->future(); }

    bool isSettled() const { return m_promise->future().isFinished(); }

    template <typename U = T>
    void resolve(U &&value) requires(!std::is_void_v<T>)
    {
        if (isSettled())
            return;
        m_promise->addResult(std::forward<U>(value));
        m_promise->finish();
    }

    void resolve() requires std::is_void_v<T>
    {
        if (isSettled())
            return;
        m_promise->finish();
    }

    void fail(std::exception_ptr error)
    {
        if (isSettled())
            return;
        m_promise->setException(error);
        m_promise->finish();
    }

    template <typename E>
    void fail(const E &error)
    {
        fail(std::make_exception_ptr(error));
    }

private:
    std::shared_ptr<QPromise<T>> m_promise;
};

template <typename T>
QFuture<T> ready(T value)
{
    Promise<T> promise;
    promise.resolve(std::move(value));
    return promise.future();
}

inline QFuture<void> ready()
{
    Promise<void> promise;
    promise.resolve();
    return promise.future();
}

template <typename T, typename E>
QFuture<T> failed(const E &error)
{
    Promise<T> promise;
    promise.fail(error);
    return promise.future();
}

// Resolves after the delay on the thread of `context`; cancelled if the context dies first.
inline QFuture<void> delay(std::chrono::milliseconds duration, QObject *context)
{
    Promise<void> promise;
    QTimer::singleShot(duration, context, [promise]() mutable { promise.resolve(); });
    return promise.future();
}

// Asks `condition` at once and then after every `interval` until it holds (true) or `timeout`
// has passed (false); once the time is up it is not asked again. Cancelled if the context
// dies first.
inline QFuture<bool> poll(std::function<bool()> condition, std::chrono::milliseconds interval,
                          std::chrono::milliseconds timeout, QObject *context)
{
    struct Poll {
        std::function<bool()> condition;
        std::chrono::milliseconds interval;
        QDeadlineTimer deadline;
        Promise<bool> promise;
        QPointer<QObject> context;

        static void step(const std::shared_ptr<Poll> &poll, bool first)
        {
            if (!first && poll->deadline.hasExpired())
                return poll->promise.resolve(false);
            if (poll->condition())
                return poll->promise.resolve(true);
            if (poll->context)
                QTimer::singleShot(poll->interval, poll->context.data(), [poll] { step(poll, false); });
        }
    };
    auto state = std::make_shared<Poll>(Poll{std::move(condition), interval, QDeadlineTimer(timeout), {}, context});
    QFuture<bool> future = state->promise.future();
    Poll::step(state, true);
    return future;
}

// Calls `handler(future)` on the thread of `context` once the future has finished (resolved,
// failed or cancelled). Nothing is called once `context` has been destroyed: its watcher goes
// with it.
template <typename T, typename Handler>
void whenFinished(const QFuture<T> &future, QObject *context, Handler handler)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, handler = std::move(handler)]() mutable {
                         watcher->deleteLater();
                         handler(watcher->future());
                     });
    watcher->setFuture(future);
}

} // namespace lumora::async
