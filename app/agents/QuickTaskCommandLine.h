// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskPreset.h"
#include "agents/ScratchAttachment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// How the system talks to the assistant programs: the argument vectors (everything after the
// program path) of a quick task and of a prompt rewrite. Every element is one argument of a
// process started without a shell, and the prompt always comes last, after "--", so no user
// text is ever read as an option.
namespace QuickTaskCommandLine {

inline const QString lastWorkingDirectoryKey = QStringLiteral("QuickTaskLastWorkingDirectory");

// The arguments of a quick task. Throws QuickTaskError (invalid model identifier or
// reasoning effort) for a preset that would put something other than a model name or a known
// effort into the program's options.
QStringList buildProcessArguments(const QString &prompt, const QString &workingDirectory,
                                  const QList<ScratchAttachment> &attachments, const QuickTaskPreset &preset,
                                  QuickTaskCLIBackend backend);
// The arguments of a voice-transcript rewrite: the fixed rewrite instructions followed by the
// transcript are the prompt. The program gets no tools that act (Codex: read-only sandbox;
// Claude: plan permission mode; OpenCode: its read-only "plan" agent). Throws like
// buildProcessArguments.
QStringList buildRewriteArguments(const QString &transcript, const QString &workingDirectory,
                                  const QuickTaskPreset &preset, QuickTaskCLIBackend backend);

// The prompt with an "Attached Paths" preamble listing every attachment; unchanged without
// attachments.
QString augmentedPrompt(const QString &prompt, const QList<ScratchAttachment> &attachments);
// The folders a program must be allowed into: each folder attachment and the folder of each
// file attachment, in order of first appearance, without the working directory.
QStringList attachmentDirectoryPaths(const QList<ScratchAttachment> &attachments, const QString &workingDirectory);

// The folder of the most recent editor request (kept across launches), else the home folder.
QString resolveWorkingDirectory();
// Remembers a non-empty folder for later quick tasks; nothing else is stored.
void noteWorkingDirectory(const std::optional<QString> &directory);

} // namespace QuickTaskCommandLine
} // namespace lumora
