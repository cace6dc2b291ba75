// SPDX-License-Identifier: MIT
#include "agents/QuickTaskCommandLine.h"

#include "agents/QuickTaskError.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/UserHome.h"

#include "lumora/PromptRewriteInstructions.h"
#include "lumora/UserDefaults.h"

namespace lumora::QuickTaskCommandLine {
namespace {

// Both builders put this before the prompt. Everything after it is an operand, so a prompt
// beginning with "-" reaches the program as text and is not parsed as an option.
const QString endOfOptions = QStringLiteral("--");

// Returns true at the first character in the Unicode control category, such as a newline or an
// escape. An empty string has none and gives false.
bool hasControlCharacter(const QString &text)
{
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The model and the effort land in option values (and, for Codex, inside a configuration
// assignment); a model that starts with "-" would be read as an option and control characters
// have no place in a name, so both are refused before anything runs.
void checkPreset(const QuickTaskPreset &preset, QuickTaskCLIBackend backend)
{
    if (preset.model.startsWith(QLatin1Char('-')) || hasControlCharacter(preset.model))
        throw QuickTaskError::invalidModelIdentifier(backend, preset.model);
    // The effort must exactly match one of the catalog's known efforts. The model is checked
    // against no catalog, so any name without a leading dash or a control character is accepted,
    // even an empty one.
    if (!QuickTaskModelCatalog::knownReasoningEfforts().contains(preset.reasoningEffort))
        throw QuickTaskError::invalidReasoningEffort(backend, preset.reasoningEffort);
}

QString codexEffortArgument(const QString &effort)
{
    // Builds the value for Codex's -c option with the effort in double quotes, so "high" gives
    // model_reasoning_effort="high". checkPreset has already matched the effort against the known
    // efforts before this runs.
    return QStringLiteral("model_reasoning_effort=\"") + effort + QLatin1Char('"');
}

QStringList codexLeadingArguments(const QuickTaskPreset &preset, const QString &workingDirectory)
{
    // Task and rewrite both use these. --json gives the one-event-per-line output that is read as
    // CodexEvents, and -C names the working directory.
    return {QStringLiteral("exec"),
            QStringLiteral("--json"),
            QStringLiteral("--skip-git-repo-check"),
            QStringLiteral("--model"),
            preset.model,
            QStringLiteral("-c"),
            codexEffortArgument(preset.reasoningEffort),
            QStringLiteral("-C"),
            workingDirectory};
}

// A quick task may use every tool; a rewrite only turns dictated text into text, and whatever
// anyone near the microphone said must not make the program change files or run commands.
enum class ToolAccess { Full, None };

QStringList claudeLeadingArguments(const QuickTaskPreset &preset, ToolAccess access)
{
    // Full skips Claude's permission prompts. None uses the plan permission mode, which the
    // rewrite relies on to keep Claude from acting.
    const QStringList permissions = access == ToolAccess::Full
        ? QStringList{QStringLiteral("--dangerously-skip-permissions")}
        : QStringList{QStringLiteral("--permission-mode"), QStringLiteral("plan")};
    // The order is the fixed flags, then the permission flags, then model and effort. The text
    // output format matches the plain-text reading of Claude's answer.
    return QStringList{QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("text"),
                       QStringLiteral("--no-session-persistence")}
    + permissions
        + QStringList{QStringLiteral("--model"), preset.model, QStringLiteral("--effort"), preset.reasoningEffort};
}

QStringList openCodeModelArguments(const QuickTaskPreset &preset)
{
    // An empty model leaves the choice to OpenCode's own configuration.
    if (preset.model.isEmpty())
        return {};
    return {QStringLiteral("--model"), preset.model};
}

// Puts the option before every value, so (--image, [a.png, b.png]) gives --image a.png --image
// b.png. No values give an empty list, so no option is left without a value.
QStringList repeatedOption(const QString &option, const QStringList &values)
{
    QStringList arguments;
    for (const QString &value : values)
        arguments << option << value;
    return arguments;
}

// Always keeps at least one character, so "/" stays "/" while "/a/b//" becomes "/a/b". An empty
// path stays empty.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Finds the parent by text alone, after dropping trailing slashes. "/a/b/c.txt" gives "/a/b",
// "/c.txt" gives "/", and a bare name with no slash gives ".".
QString containingFolder(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

} // namespace

QStringList buildProcessArguments(const QString &prompt, const QString &workingDirectory,
                                  const QList<ScratchAttachment> &attachments, const QuickTaskPreset &preset,
                                  QuickTaskCLIBackend backend)
{
    // The preset is checked first, so a refused model or effort throws QuickTaskError before any
    // argument is built.
    checkPreset(preset, backend);
    // Every backend gets the attachment preamble in its prompt, even those that also receive the
    // paths as options.
    const QString fullPrompt = augmentedPrompt(prompt, attachments);
    QStringList arguments;
    switch (backend) {
    case QuickTaskCLIBackend::Codex: {
        // Only image attachments become --image options. Other files and folders reach Codex
        // through the preamble and the --add-dir folders.
        QStringList images;
        for (const ScratchAttachment &attachment : attachments) {
            if (attachment.isImage())
                images.append(attachment.path);
        }
        arguments << codexLeadingArguments(preset, workingDirectory)
                  << repeatedOption(QStringLiteral("--add-dir"),
                                    attachmentDirectoryPaths(attachments, workingDirectory))
                  << repeatedOption(QStringLiteral("--image"), images);
        break;
    }
    case QuickTaskCLIBackend::Claude:
        // Files reach Claude through the preamble and the folders it may read.
        arguments << claudeLeadingArguments(preset, ToolAccess::Full)
                  << repeatedOption(QStringLiteral("--add-dir"),
                                    attachmentDirectoryPaths(attachments, workingDirectory));
        break;
    case QuickTaskCLIBackend::OpenCode: {
        // Each attachment that is not a folder is passed with --file. Folders get no option in
        // this branch.
        QStringList files;
        for (const ScratchAttachment &attachment : attachments) {
            if (!attachment.isDirectory())
                files.append(attachment.path);
        }
        // The reasoning effort travels as --variant here rather than as a model setting.
        arguments << QStringLiteral("run") << QStringLiteral("--variant") << preset.reasoningEffort
                  << openCodeModelArguments(preset) << repeatedOption(QStringLiteral("--file"), files)
                  << QStringLiteral("--dir") << workingDirectory;
        break;
    }
    }
    // Appended after the switch for every backend, so the prompt is always the final argument.
    arguments << endOfOptions << fullPrompt;
    return arguments;
}

QStringList buildRewriteArguments(const QString &transcript, const QString &workingDirectory,
                                  const QuickTaskPreset &preset, QuickTaskCLIBackend backend)
{
    checkPreset(preset, backend);
    QStringList arguments;
    switch (backend) {
    case QuickTaskCLIBackend::Codex:
        // Unlike a task, a rewrite passes no images and no extra folders. The sandbox option
        // follows the shared leading arguments.
        arguments << codexLeadingArguments(preset, workingDirectory) << QStringLiteral("--sandbox")
                  << QStringLiteral("read-only");
        break;
    case QuickTaskCLIBackend::Claude: arguments << claudeLeadingArguments(preset, ToolAccess::None); break;
    case QuickTaskCLIBackend::OpenCode:
        // "plan" is OpenCode's built-in agent that may not edit files or run commands.
        arguments << QStringLiteral("run") << QStringLiteral("--agent") << QStringLiteral("plan")
                  << QStringLiteral("--variant") << preset.reasoningEffort << QStringLiteral("--dir")
                  << workingDirectory << openCodeModelArguments(preset);
        break;
    }
    // The transcript is wrapped in the fixed rewrite instructions, and no attachment preamble is
    // added.
    arguments << endOfOptions << PromptRewriteInstructions::prompt(transcript);
    return arguments;
}

QString augmentedPrompt(const QString &prompt, const QList<ScratchAttachment> &attachments)
{
    // With no attachments the prompt comes back untouched, so no empty preamble is sent.
    if (attachments.isEmpty())
        return prompt;
    QStringList lines;
    // Adds one "- path" line per attachment in list order. Two attachments give "- /a/x.txt" and
    // "- /b" above the user's prompt.
    for (const ScratchAttachment &attachment : attachments)
        lines.append(QStringLiteral("- ") + attachment.path);
    return QStringLiteral("Attached Paths\n"
                          "--------------\n"
                          "The following files and folders were attached from Lumora and are available on disk:\n")
        + lines.join(QLatin1Char('\n'))
        + QStringLiteral("\n\nUse these exact paths when reading, editing, or referencing the attached items.\n\n")
        + prompt;
}

QStringList attachmentDirectoryPaths(const QList<ScratchAttachment> &attachments, const QString &workingDirectory)
{
    // Only the working directory goes through standardizedPath. Attachment folders are compared
    // after merely dropping trailing slashes.
    const QString normalizedWorkingDirectory = ScratchAttachment::standardizedPath(workingDirectory);
    QStringList folders;
    for (const ScratchAttachment &attachment : attachments) {
        // A folder attachment grants itself and a file grants its parent. With /w/a.txt and
        // /w/b.txt, /w is added once, and it is skipped entirely when /w is the working directory.
        const QString folder =
            attachment.isDirectory() ? withoutTrailingSlashes(attachment.path) : containingFolder(attachment.path);
        if (folder == normalizedWorkingDirectory || folders.contains(folder))
            continue;
        folders.append(folder);
    }
    return folders;
}

QString resolveWorkingDirectory()
{
    // An absent stored value and an empty one both fall back to the home folder.
    const auto stored = UserDefaults::standard().string(lastWorkingDirectoryKey);
    return stored && !stored->isEmpty() ? *stored : userHomeDirectory();
}

void noteWorkingDirectory(const std::optional<QString> &directory)
{
    // An absent or empty folder writes nothing, so the previously stored folder stays in effect.
    if (directory && !directory->isEmpty())
        UserDefaults::standard().setValue(lastWorkingDirectoryKey, *directory);
}

} // namespace lumora::QuickTaskCommandLine
