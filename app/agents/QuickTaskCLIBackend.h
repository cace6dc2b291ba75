// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraQuickTaskBackendIdentifier.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// The assistant program that runs quick tasks and voice rewrites. The order of the cases is
// the order of allQuickTaskCLIBackends().
enum class QuickTaskCLIBackend { Codex, Claude, OpenCode };

const QList<QuickTaskCLIBackend> &allQuickTaskCLIBackends();

// The same three assistants as the phone sync names them, and back. Both enums list every
// assistant, so each conversion is total: a case added to one and not the other fails to
// compile (the switches name every case) instead of falling back to some assistant.
LumoraQuickTaskBackendIdentifier syncIdentifier(QuickTaskCLIBackend backend);
QuickTaskCLIBackend quickTaskCLIBackend(LumoraQuickTaskBackendIdentifier identifier);

// How a program's standard output carries its answer.
enum class AssistantOutputKind {
    CodexEvents, // one JSON event per line; the answer is the last agent message
    PlainText,   // the answer is every line
    CleanedText, // the answer is every line that is not blank once cleaned of control sequences
};

// The facts of one assistant program, in one table: the names it goes by, how it is found
// and asked for its version, what its command line accepts and how its output reads. The
// functions below read it; the argument vectors themselves are built by QuickTaskCommandLine.
struct AssistantProgram {
    QuickTaskCLIBackend backend;
    const char *rawValue;              // stored and transmitted: "codex"
    const char *shortName;             // "Codex"
    const char *programName;           // in messages: "Codex CLI"
    const char *versionArgument;       // "-V"
    bool versionOnStandardOutputOnly;  // else standard error counts when standard output is empty
    const char *versionPattern;        // what the trimmed version answer must match
    const char *installerFallbackPath; // below the home folder, where its own installer puts it
    AssistantOutputKind outputKind;
    bool acceptsFolderAttachments;
};
const AssistantProgram &assistantProgram(QuickTaskCLIBackend backend);

// "codex", "claude", "opencode": the stored and transmitted form.
QString rawValue(QuickTaskCLIBackend backend);
// Exact, case-sensitive; any other text gives nothing.
std::optional<QuickTaskCLIBackend> quickTaskCLIBackendFromRawValue(const QString &raw);

// "Codex", "Claude", "OpenCode".
QString shortName(QuickTaskCLIBackend backend);
// "Codex CLI", "Claude CLI", "OpenCode": the program names used in messages.
QString programName(QuickTaskCLIBackend backend);
// "codex", "claude", "opencode".
QString executableName(QuickTaskCLIBackend backend);
// "CODEX_BIN_PATH", "CLAUDE_BIN_PATH", "OPENCODE_BIN_PATH".
QString executableOverrideVariable(QuickTaskCLIBackend backend);

// The arguments that make the program print its version, and the command as shown in
// messages ("codex -V").
QStringList versionCheckArguments(QuickTaskCLIBackend backend);
QString versionCommandDisplay(QuickTaskCLIBackend backend);

// Where OpenCode's own installer puts the program (~/.opencode/bin/opencode); nothing for
// the others.
std::optional<QString> bundledFallbackExecutablePath(QuickTaskCLIBackend backend);

// OpenCode's fixed effort list; the other programs take theirs from each model.
const QStringList &openCodeReasoningEfforts();

// Which of the version command's outputs to judge: Codex prints its version on standard
// output only; the others may use standard error when standard output is empty.
QString preferredVersionOutput(QuickTaskCLIBackend backend, const QString &standardOutput,
                               const QString &standardError);
// Whether the (trimmed) output looks like the program's version answer.
bool isExpectedVersionOutput(QuickTaskCLIBackend backend, const QString &output);

} // namespace lumora
