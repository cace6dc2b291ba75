// SPDX-License-Identifier: MIT
#pragma once

namespace lumora::CompositingManager {

// Whether a compositing manager runs on the X display that Qt uses (it owns the selection
// _NET_WM_CM_S<screen>), so that translucent windows blend with what lies beneath them
// instead of showing black. False without an X display.
bool isRunning();

} // namespace lumora::CompositingManager
