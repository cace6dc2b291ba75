// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Async.h"
#include "lumora/Errors.h"

#include <exception>
#include <type_traits>

namespace lumora::relay {

// Runs a step that builds a future; a throw before anything is sent becomes a failed future,
// so every asynchronous operation reports all its failures the same way.
template <typename T, typename Step>
QFuture<T> attempt(Step &&step)
{
    try {
        return step();
    } catch (...) {
        async::Promise<T> promise;
        promise.fail(std::current_exception());
        return promise.future();
    }
}

// The next step of an operation: step(result) on the context's thread once the future has
// a result, its value (or its throw) settling the returned future. A failure passes through
// unchanged; if the context goes first, the returned future is cancelled.
template <typename R, typename T, typename Step>
QFuture<R> continueWith(const QFuture<T> &future, QObject *context, Step step)
{
    async::Promise<R> promise;
    async::whenFinished(future, context, [promise, step = std::move(step)](QFuture<T> finished) mutable {
        try {
            finished.waitForFinished(); // rethrows the failure it holds
            if (finished.isCanceled() || finished.resultCount() == 0)
                throw Error(QStringLiteral("The relay operation was cancelled."));
            if constexpr (std::is_void_v<R>) {
                step(finished.result());
                promise.resolve();
            } else {
                promise.resolve(step(finished.result()));
            }
        } catch (...) {
            promise.fail(std::current_exception());
        }
    });
    return promise.future();
}

} // namespace lumora::relay
