// SPDX-License-Identifier: MIT
#pragma once

// The one asynchronous model of the system: operations return QFuture<T>; callers continue
// on their own thread with whenFinished(future, context, ...) or the combinators built on it
// (andThen, whenSettled, forEach), which never call back once the context is gone (Qt 6.4's
// future.then(context, ...) asserts in that case). Errors travel as exceptions
// (std::exception_ptr) and come out of future.result(). Delays and polls run on QTimer, which
// uses the monotonic clock.

#include "lumora/Errors.h"

#include <QDeadlineTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace lumora::async {

// A promise that can be copied into callbacks; the first resolve/fail wins, later ones are
// ignored. When every copy is gone unresolved, the future is cancelled.
template <typename T>
class Promise {
public:
    Promise() : m_promise(std::make_shared<QPromise<T>>()) { m_promise->start(); }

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

// The value of a finished future; rethrows the failure it holds. A cancelled future (its
// producer or the context of a step went away) is a failure too.
template <typename T>
T valueOf(QFuture<T> done)
{
    done.waitForFinished(); // rethrows the failure it holds
    if constexpr (std::is_void_v<T>) {
        if (done.isCanceled())
            throw Error(QStringLiteral("The operation was cancelled."));
    } else {
        if (done.isCanceled() || done.resultCount() == 0)
            throw Error(QStringLiteral("The operation was cancelled."));
        return done.result();
    }
}

namespace detail {

template <typename T>
struct Settled {
    using Value = T;
    static constexpr bool isFuture = false;
};

template <typename T>
struct Settled<QFuture<T>> {
    using Value = T;
    static constexpr bool isFuture = true;
};

// What a step gives, as the value type of the future that follows it.
template <typename Out>
using ValueOf = typename Settled<Out>::Value;

// Settles `promise` with what `produce()` gives: a value, nothing, or a future that is then
// followed on the context's thread. A throw fails it.
template <typename R, typename Produce>
void settleWith(Promise<R> promise, QObject *context, Produce &&produce)
{
    try {
        using Out = std::invoke_result_t<Produce &>;
        if constexpr (Settled<Out>::isFuture) {
            whenFinished(produce(), context, [promise](QFuture<R> next) mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        valueOf(next);
                        promise.resolve();
                    } else {
                        promise.resolve(valueOf(next));
                    }
                } catch (...) {
                    promise.fail(std::current_exception());
                }
            });
        } else if constexpr (std::is_void_v<R>) {
            produce();
            promise.resolve();
        } else {
            promise.resolve(produce());
        }
    } catch (...) {
        promise.fail(std::current_exception());
    }
}

} // namespace detail

// Runs a step that builds a future now; a throw before it has one becomes a failed future, so
// an operation reports all its failures the same way.
template <typename Step>
std::invoke_result_t<Step &> attempt(Step &&step)
{
    using Future = std::invoke_result_t<Step &>;
    try {
        return step();
    } catch (...) {
        Promise<detail::ValueOf<Future>> promise;
        promise.fail(std::current_exception());
        return promise.future();
    }
}

// handler(finished future) on the context's thread once the future has settled either way. The
// handler gives a value, nothing, or a future; the returned future follows it, and a throw from
// the handler fails it. If the context goes first, the returned future is cancelled.
template <typename T, typename Handler>
auto whenSettled(const QFuture<T> &future, QObject *context, Handler handler)
{
    using R = detail::ValueOf<std::invoke_result_t<Handler &, QFuture<T>>>;
    Promise<R> promise;
    whenFinished(future, context, [promise, context, handler = std::move(handler)](QFuture<T> done) mutable {
        detail::settleWith(promise, context, [&] { return handler(done); });
    });
    return promise.future();
}

// The next step of an operation: next(value) (next() for a QFuture<void>) on the context's
// thread once the future has a value. A failure passes through unchanged; otherwise as
// whenSettled.
template <typename T, typename Next>
auto andThen(const QFuture<T> &future, QObject *context, Next next)
{
    return whenSettled(future, context, [next = std::move(next)](QFuture<T> done) mutable {
        if constexpr (std::is_void_v<T>) {
            valueOf(done);
            return next();
        } else {
            return next(valueOf(done));
        }
    });
}

// step(item) for each item in order, each awaited; the first failure ends the run.
template <typename Item>
QFuture<void> forEach(const QList<Item> &items, QObject *context, std::function<QFuture<void>(const Item &)> step)
{
    struct Run {
        QList<Item> items;
        std::function<QFuture<void>(const Item &)> step;
        QObject *context;
        static QFuture<void> from(const std::shared_ptr<Run> &run, qsizetype index)
        {
            if (index >= run->items.size())
                return ready();
            return andThen(attempt([&] { return run->step(run->items.at(index)); }), run->context,
                           [run, index] { return from(run, index + 1); });
        }
    };
    return Run::from(std::make_shared<Run>(Run{items, std::move(step), context}), 0);
}

} // namespace lumora::async
