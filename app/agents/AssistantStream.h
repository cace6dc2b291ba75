// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora {

// The two output streams of an assistant run, written into the raw log as "stdout" and
// "stderr".
enum class QuickTaskStream { StandardOutput, StandardError };
QString rawValue(QuickTaskStream stream);

} // namespace lumora
