// SPDX-License-Identifier: MIT
#pragma once

namespace lumora::LumoraSyncConstants {

// The relay service's default base address ("https://host"), chosen when the system is
// built (the CMake setting LUMORA_RELAY_BASE_URL) and checked there.
extern const char relayDefaultBaseURL[];

} // namespace lumora::LumoraSyncConstants
