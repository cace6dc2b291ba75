// SPDX-License-Identifier: MIT
#include "lumora/LumoraQuickTaskBackendIdentifier.h"

#include "lumora/RawEnum.h"

namespace lumora {
namespace {

using Backend = LumoraQuickTaskBackendIdentifier;

// These are the raw texts for the three backends. "opencode" is all lower case, unlike the
// enumerator.
constexpr std::array<RawName<Backend>, 3> backendNames{{
    {Backend::Codex, "codex"},
    {Backend::Claude, "claude"},
    {Backend::OpenCode, "opencode"},
}};

} // namespace

const QList<LumoraQuickTaskBackendIdentifier> &allLumoraQuickTaskBackendIdentifiers()
{
    // Built once on the first call and returned by reference. Its order, Codex, Claude, OpenCode,
    // is kept apart from backendNames, so a new backend must be added to both lists.
    static const QList<Backend> all{Backend::Codex, Backend::Claude, Backend::OpenCode};
    return all;
}

QString rawValue(LumoraQuickTaskBackendIdentifier backend)
{
    return rawText(backendNames, backend);
}

std::optional<LumoraQuickTaskBackendIdentifier> parseLumoraQuickTaskBackendIdentifier(const QString &raw)
{
    return parseRaw(backendNames, raw);
}

} // namespace lumora
