// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora::PromptRewriteInstructions {

// The prompt of a rewrite run: the fixed instructions (ending in a "Text:" line), followed by
// the transcript exactly as given.
QString prompt(const QString &transcript);

} // namespace lumora::PromptRewriteInstructions
