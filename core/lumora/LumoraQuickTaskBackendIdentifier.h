// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include <QList>
#include <QString>

#include <optional>

namespace lumora {

// The assistant program of a quick task, as the phone sync names it.
enum class LumoraQuickTaskBackendIdentifier { Codex, Claude, OpenCode };

// The three, in the order codex, claude, opencode.
const QList<LumoraQuickTaskBackendIdentifier> &allLumoraQuickTaskBackendIdentifiers();
// "codex", "claude", "opencode".
QString rawValue(LumoraQuickTaskBackendIdentifier backend);
std::optional<LumoraQuickTaskBackendIdentifier> parseLumoraQuickTaskBackendIdentifier(const QString &raw);

} // namespace lumora
