// SPDX-License-Identifier: MIT
#include "composer/ComposerLog.h"

namespace lumora {

Q_LOGGING_CATEGORY(lcComposer, "lumora.composer", QtInfoMsg)

} // namespace lumora
