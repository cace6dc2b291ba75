// SPDX-License-Identifier: MIT
#include "common/CommonLog.h"

namespace lumora {

Q_LOGGING_CATEGORY(lcCommon, "lumora.common")

} // namespace lumora
