// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

namespace lumora {

// The composer's diagnostics ("lumora.composer"; QT_LOGGING_RULES turns them on or off).
Q_DECLARE_LOGGING_CATEGORY(lcComposer)

} // namespace lumora
