// SPDX-License-Identifier: MIT
#include "agents/QuickTaskCLIBackend.h"

#include "agents/UserHome.h"

#include <QRegularExpression>

namespace lumora {

namespace {

// assistantProgram indexes this table by the enum's integer value, so the entries must stay in
// enum order. Only the Codex entry asks for the version on standard output alone and for a pattern
// anchored at the start. Only the OpenCode entry has a fallback path under the home directory.
const AssistantProgram programs[] = {
    {QuickTaskCLIBackend::Codex, "codex", "Codex", "Codex CLI", "-V", true, "^codex-cli\\s+\\S+", nullptr,
     AssistantOutputKind::CodexEvents, true},
    {QuickTaskCLIBackend::Claude, "claude", "Claude", "Claude CLI", "--version", false, "\\d", nullptr,
     AssistantOutputKind::PlainText, true},
    {QuickTaskCLIBackend::OpenCode, "opencode", "OpenCode", "OpenCode", "--version", false, "\\d",
     "/.opencode/bin/opencode", AssistantOutputKind::CleanedText, false},
};

} // namespace

const AssistantProgram &assistantProgram(QuickTaskCLIBackend backend)
{
    const AssistantProgram &program = programs[int(backend)];
    // Catches an entry placed out of order, but only in builds where Q_ASSERT is active.
    Q_ASSERT(program.backend == backend);
    return program;
}

const QList<QuickTaskCLIBackend> &allQuickTaskCLIBackends()
{
    static const QList<QuickTaskCLIBackend> all = {QuickTaskCLIBackend::Codex, QuickTaskCLIBackend::Claude,
                                                   QuickTaskCLIBackend::OpenCode};
    return all;
}

LumoraQuickTaskBackendIdentifier syncIdentifier(QuickTaskCLIBackend backend)
{
    switch (backend) {
    case QuickTaskCLIBackend::Codex: return LumoraQuickTaskBackendIdentifier::Codex;
    case QuickTaskCLIBackend::Claude: return LumoraQuickTaskBackendIdentifier::Claude;
    case QuickTaskCLIBackend::OpenCode: return LumoraQuickTaskBackendIdentifier::OpenCode;
    }
    // Reached only for a value outside the enum; every named backend returns above.
    Q_UNREACHABLE();
}

QuickTaskCLIBackend quickTaskCLIBackend(LumoraQuickTaskBackendIdentifier identifier)
{
    switch (identifier) {
    case LumoraQuickTaskBackendIdentifier::Codex: return QuickTaskCLIBackend::Codex;
    case LumoraQuickTaskBackendIdentifier::Claude: return QuickTaskCLIBackend::Claude;
    case LumoraQuickTaskBackendIdentifier::OpenCode: return QuickTaskCLIBackend::OpenCode;
    }
    Q_UNREACHABLE();
}

QString rawValue(QuickTaskCLIBackend backend)
{
    return QLatin1String(assistantProgram(backend).rawValue);
}

std::optional<QuickTaskCLIBackend> quickTaskCLIBackendFromRawValue(const QString &raw)
{
    // An exact, case-sensitive comparison: "codex" finds Codex, while "Codex" gives nothing.
    for (const QuickTaskCLIBackend backend : allQuickTaskCLIBackends()) {
        if (rawValue(backend) == raw)
            return backend;
    }
    return std::nullopt;
}

QString shortName(QuickTaskCLIBackend backend)
{
    return QLatin1String(assistantProgram(backend).shortName);
}

QString programName(QuickTaskCLIBackend backend)
{
    return QLatin1String(assistantProgram(backend).programName);
}

QString executableName(QuickTaskCLIBackend backend)
{
    return rawValue(backend);
}

QString executableOverrideVariable(QuickTaskCLIBackend backend)
{
    // For example, "opencode" becomes "OPENCODE_BIN_PATH".
    return rawValue(backend).toUpper() + QStringLiteral("_BIN_PATH");
}

QStringList versionCheckArguments(QuickTaskCLIBackend backend)
{
    return {QLatin1String(assistantProgram(backend).versionArgument)};
}

QString versionCommandDisplay(QuickTaskCLIBackend backend)
{
    // For example, "claude --version" for Claude.
    return rawValue(backend) + QLatin1Char(' ') + versionCheckArguments(backend).join(QLatin1Char(' '));
}

std::optional<QString> bundledFallbackExecutablePath(QuickTaskCLIBackend backend)
{
    const char *path = assistantProgram(backend).installerFallbackPath;
    if (!path)
        return std::nullopt;
    // The table path starts with '/', so it is appended directly: a home of /home/u gives
    // /home/u/.opencode/bin/opencode.
    return userHomeDirectory() + QLatin1String(path);
}

const QStringList &openCodeReasoningEfforts()
{
    static const QStringList efforts = {QStringLiteral("minimal"), QStringLiteral("low"), QStringLiteral("medium"),
                                        QStringLiteral("high"), QStringLiteral("max")};
    return efforts;
}

QString preferredVersionOutput(QuickTaskCLIBackend backend, const QString &standardOutput, const QString &standardError)
{
    // Codex's output is always taken from standard output, even when that is empty; the others
    // fall back to standard error only when standard output is empty.
    if (assistantProgram(backend).versionOnStandardOutputOnly || !standardOutput.isEmpty())
        return standardOutput;
    return standardError;
}

bool isExpectedVersionOutput(QuickTaskCLIBackend backend, const QString &output)
{
    // Trimming makes whitespace-only output fail, and it lets Codex's "^" pattern match output
    // such as "codex-cli 0.1.0" that has leading blanks; the other patterns need only a digit
    // anywhere.
    const QString text = output.trimmed();
    if (text.isEmpty())
        return false;
    return QRegularExpression(QLatin1String(assistantProgram(backend).versionPattern)).match(text).hasMatch();
}

} // namespace lumora
