// SPDX-License-Identifier: MIT
#pragma once

#include "sync/relay/RelayFutures.h"

#include "lumora/Async.h"
#include "lumora/Errors.h"

#include <QList>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

// Sequencing for the sync pass: each step is a function that returns a QFuture<void>; the
// next one starts once the previous has settled, on the context's thread. When the context
// is destroyed (the pass was stopped), nothing further is called and the futures are
// cancelled.
namespace lumora::syncsteps {

// handler(finished future) -> QFuture<void>; the returned future follows the handler's. A
// throw from the handler fails it.
template <typename T, typename Handler>
QFuture<void> whenSettled(const QFuture<T> &future, QObject *context, Handler handler)
{
    async::Promise<void> promise;
    async::whenFinished(future, context, [promise, context, handler = std::move(handler)](QFuture<T> done) mutable {
        try {
            QFuture<void> following = handler(done);
            async::whenFinished(following, context, [promise](QFuture<void> next) mutable {
                try {
                    next.waitForFinished();
                    if (next.isCanceled())
                        throw Error(QStringLiteral("The sync pass was stopped."));
                    promise.resolve();
                } catch (...) {
                    promise.fail(std::current_exception());
                }
            });
        } catch (...) {
            promise.fail(std::current_exception());
        }
    });
    return promise.future();
}

// The value of a finished future; rethrows its failure.
template <typename T>
T valueOf(QFuture<T> &done)
{
    done.waitForFinished();
    if constexpr (std::is_void_v<T>) {
        if (done.isCanceled())
            throw Error(QStringLiteral("The sync pass was stopped."));
    } else {
        if (done.isCanceled() || done.resultCount() == 0)
            throw Error(QStringLiteral("The sync pass was stopped."));
        return done.result();
    }
}

// next(value) once the future has one; a failure passes through.
template <typename T, typename Next>
QFuture<void> andThen(const QFuture<T> &future, QObject *context, Next next)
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

// Runs a step now, a throw becoming a failed future.
template <typename Step>
QFuture<void> attempt(Step &&step)
{
    return relay::attempt<void>(std::forward<Step>(step));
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
                return async::ready();
            return andThen(attempt([&] { return run->step(run->items.at(index)); }), run->context,
                           [run, index] { return from(run, index + 1); });
        }
    };
    return Run::from(std::make_shared<Run>(Run{items, std::move(step), context}), 0);
}

} // namespace lumora::syncsteps
