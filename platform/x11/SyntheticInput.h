// SPDX-License-Identifier: MIT
#pragma once

namespace lumora::SyntheticInput {

// Whether the X display that Qt uses offers the XTest extension, through which keys are
// typed into other applications' windows. False without an X display.
bool isAvailable();

} // namespace lumora::SyntheticInput
