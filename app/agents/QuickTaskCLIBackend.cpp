// SPDX-License-Identifier: MIT
#include "agents/QuickTaskCLIBackend.h"

#include "agents/UserHome.h"

#include <QRegularExpression>

namespace lumora {

const QList<QuickTaskCLIBackend> &allQuickTaskCLIBackends()
{
    static const QList<QuickTaskCLIBackend> all = {QuickTaskCLIBackend::Codex, QuickTaskCLIBackend::Claude,
                                                   QuickTaskCLIBackend::OpenCode};
    return all;
}

QString rawValue(QuickTaskCLIBackend backend)
{
    switch (backend) {
    case QuickTaskCLIBackend::Codex:
        return QStringLiteral("codex");
    case QuickTaskCLIBackend::Claude:
        return QStringLiteral("claude");
    case QuickTaskCLIBackend::OpenCode:
        return QStringLiteral("opencode");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QuickTaskCLIBackend> quickTaskCLIBackendFromRawValue(const QString &raw)
{
    for (const QuickTaskCLIBackend backend : allQuickTaskCLIBackends()) {
        if (rawValue(backend) == raw)
            return backend;
    }
    return std::nullopt;
}

QString shortName(QuickTaskCLIBackend backend)
{
    switch (backend) {
    case QuickTaskCLIBackend::Codex:
        return QStringLiteral("Codex");
    case QuickTaskCLIBackend::Claude:
        return QStringLiteral("Claude");
    case QuickTaskCLIBackend::OpenCode:
        return QStringLiteral("OpenCode");
    }
    Q_UNREACHABLE();
    return {};
}

QString programName(QuickTaskCLIBackend backend)
{
    switch (backend) {
    case QuickTaskCLIBackend::Codex:
        return QStringLiteral("Codex CLI");
    case QuickTaskCLIBackend::Claude:
        return QStringLiteral("Claude CLI");
    case QuickTaskCLIBackend::OpenCode:
        return QStringLiteral("OpenCode");
    }
    Q_UNREACHABLE();
    return {};
}

QString executableName(QuickTaskCLIBackend backend)
{
    return rawValue(backend);
}

QString executableOverrideVariable(QuickTaskCLIBackend backend)
{
    return rawValue(backend).toUpper() + QStringLiteral("_BIN_PATH");
}

QStringList versionCheckArguments(QuickTaskCLIBackend backend)
{
    if (backend == QuickTaskCLIBackend::Codex)
        return {QStringLiteral("-V")};
    return {QStringLiteral("--version")};
}

QString versionCommandDisplay(QuickTaskCLIBackend backend)
{
    return rawValue(backend) + QLatin1Char(' ') + versionCheckArguments(backend).join(QLatin1Char(' '));
}

std::optional<QString> bundledFallbackExecutablePath(QuickTaskCLIBackend backend)
{
    if (backend != QuickTaskCLIBackend::OpenCode)
        return std::nullopt;
    return userHomeDirectory() + QStringLiteral("/.opencode/bin/opencode");
}

const QStringList &openCodeReasoningEfforts()
{
    static const QStringList efforts = {QStringLiteral("minimal"), QStringLiteral("low"), QStringLiteral("medium"),
                                        QStringLiteral("high"), QStringLiteral("max")};
    return efforts;
}

QString preferredVersionOutput(QuickTaskCLIBackend backend, const QString &standardOutput,
                               const QString &standardError)
{
    if (backend == QuickTaskCLIBackend::Codex || !standardOutput.isEmpty())
        return standardOutput;
    return standardError;
}

bool isExpectedVersionOutput(QuickTaskCLIBackend backend, const QString &output)
{
    const QString text = output.trimmed();
    if (text.isEmpty())
        return false;
    static const QRegularExpression codexPattern(QStringLiteral("^codex-cli\\s+\\S+"));
    static const QRegularExpression digitPattern(QStringLiteral("\\d"));
    const QRegularExpression &pattern = backend == QuickTaskCLIBackend::Codex ? codexPattern : digitPattern;
    return pattern.match(text).hasMatch();
}

} // namespace lumora
