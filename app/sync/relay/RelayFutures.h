// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Async.h"

#include <exception>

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

} // namespace lumora::relay
