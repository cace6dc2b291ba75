// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace lumora {

// The shell's diagnostics ("lumora.shell"): what it passes over without telling the user.
Q_DECLARE_LOGGING_CATEGORY(lcShell)

} // namespace lumora
