// SPDX-License-Identifier: MIT
#include "agents/AgentsLogging.h"

namespace lumora {

Q_LOGGING_CATEGORY(lcAgents, "lumora.agents")

} // namespace lumora
