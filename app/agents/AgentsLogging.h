// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace lumora {

// "lumora.agents": quick tasks, assistant runs and their files.
Q_DECLARE_LOGGING_CATEGORY(lcAgents)

} // namespace lumora
