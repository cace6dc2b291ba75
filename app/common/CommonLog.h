// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace lumora {

// Diagnostics of the shared floor ("lumora.common"): what it passes over without telling the user.
Q_DECLARE_LOGGING_CATEGORY(lcCommon)

} // namespace lumora
