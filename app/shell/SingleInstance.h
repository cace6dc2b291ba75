// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora::SingleInstance {

// Takes the well-known name on the session bus without queueing or replacement; false when
// another instance owns it (or there is no session bus). The name stays ours until the
// process ends.
bool claim(const QString &busName);

// The process that owns the name now, for the message of the instance that gives way.
QString ownerDescription(const QString &busName);

} // namespace lumora::SingleInstance
