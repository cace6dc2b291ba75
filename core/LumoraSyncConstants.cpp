// SPDX-License-Identifier: MIT
#include "lumora/LumoraSyncConstants.h"

namespace lumora::LumoraSyncConstants {

const char relayDefaultBaseURL[] = LUMORA_RELAY_BASE_URL;

} // namespace lumora::LumoraSyncConstants
