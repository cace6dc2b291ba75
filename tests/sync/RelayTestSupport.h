// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QTest>

#include <optional>

namespace lumora::test {

// Waits for a future on the event loop and returns its result (rethrowing its failure).
template <typename T>
T await(QFuture<T> future)
{
    // A generous guard so that a future that never settles fails the test instead of hanging it.
    QDeadlineTimer guard(std::chrono::minutes(3));
    while (!future.isFinished() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!future.isFinished())
        throw Error(QStringLiteral("The operation never finished."));
    future.waitForFinished(); // rethrows the failure it holds
    if constexpr (!std::is_void_v<T>) {
        if (future.resultCount() == 0)
            throw Error(QStringLiteral("The operation was cancelled."));
        return future.result();
    }
}

// The message of the failure of a future, or nothing when it succeeded.
template <typename T>
std::optional<QString> failureOf(QFuture<T> future)
{
    try {
        await(future);
    } catch (...) {
        return errorDescription(std::current_exception());
    }
    return std::nullopt;
}

} // namespace lumora::test
