// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora::LumoraSyncTextHash {

// SHA-256 of the text's UTF-8 bytes (no normalisation) as 64 lower-case hexadecimal digits;
// the phone compares it with the hash its edit was based on.
QString sha256(const QString &text);

} // namespace lumora::LumoraSyncTextHash
