// SPDX-License-Identifier: MIT
#pragma once

#include "platform/bus/ApplicationPresence.h"

namespace lumora {

// Starts the application (detached) when the session bus says that no instance runs.
// Without a session bus nothing is started: nobody can tell whether it runs, and a second
// instance could not tell either. Returns what the bus said. Throws LaunchError.
ApplicationPresence::State launchAppIfNeeded();

} // namespace lumora
