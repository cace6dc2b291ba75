// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora::SingleInstance {

enum class Claim { Owned, AlreadyRunning, NoSessionBus };

// Takes the well-known name on the session bus without queueing or replacement. The name
// stays ours until the process ends.
Claim claim(const QString &busName);

// The process that owns the name now, for the message of the instance that gives way.
QString ownerDescription(const QString &busName);

} // namespace lumora::SingleInstance
