// SPDX-License-Identifier: MIT
#include "shell/ShellLog.h"

namespace lumora {

Q_LOGGING_CATEGORY(lcShell, "lumora.shell")

} // namespace lumora
