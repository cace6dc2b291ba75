// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/DebugWindowFrameResponse.h"

#include <QString>

#include <chrono>

namespace lumora {

class DistributedNotificationCenter;

// The diagnostic mode: ask the application where one of its windows is and print the answer.
namespace DebugWindowFrameQuery {

// "lumora-window-frame-<new UUID>.json" in the temporary folder.
QString makeResponsePath();

// Posts the question at once and again every 0.35 s, and looks for the answer file every
// 0.1 s, until it exists or `timeout` has passed (CLIError::debugResponseTimedOut). The
// answer file is removed once read, also when it cannot be decoded (DecodingError), and when
// the wait ends without it.
DebugWindowFrameResponse waitForResponse(DebugWindowTarget target, const QString &responsePath,
                                         std::chrono::milliseconds timeout,
                                         DistributedNotificationCenter &notifications);

// The whole mode; returns the bytes to print (one compact JSON object and "\n").
QByteArray run(DebugWindowTarget target);

} // namespace DebugWindowFrameQuery
} // namespace lumora
