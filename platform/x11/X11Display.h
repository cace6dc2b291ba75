// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace lumora::X11Display {

// Why no X display can be used from this process (DISPLAY unset, or the server named by it
// refuses the connection), in words for the user; nothing when one can.
std::optional<QString> unusableReason();

} // namespace lumora::X11Display
