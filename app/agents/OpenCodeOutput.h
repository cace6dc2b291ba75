// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora {

// One line of OpenCode's standard output without terminal control sequences (ESC [ … final
// byte), carriage returns and the <think> / </think> tags around its reasoning, trimmed of
// line breaks at both ends. Callers drop lines that are blank afterwards. Any thread.
QString cleanOpencodeOutputLine(const QString &line);

} // namespace lumora
