// SPDX-License-Identifier: MIT
#include "agents/QuickTaskError.h"

#include "agents/QuickTaskModelCatalog.h"

namespace lumora {
namespace {

// Messages quote the refused text; control characters are shown as "?" so the message
// itself stays one clean line.
QString printable(const QString &text)
{
    // Works on a copy and replaces each control character with "?", one for one, so "gpt\n5"
    // becomes "gpt?5" and the length is unchanged.
    QString result = text;
    for (QChar &character : result) {
        if (character.category() == QChar::Other_Control)
            character = QLatin1Char('?');
    }
    return result;
}

} // namespace

// count defaults to 0, which every kind except unsupported folder attachments keeps. m_timedOut
// starts false.
QuickTaskError::QuickTaskError(Kind kind, std::optional<QuickTaskCLIBackend> backend, const QString &message, int count)
    : Error(message), m_kind(kind), m_backend(backend), m_count(count)
{
}

QuickTaskError QuickTaskError::executableNotFound(QuickTaskCLIBackend backend)
{
    // This uses programName, not shortName, so the message names the program as it appears in
    // messages.
    return {Kind::ExecutableNotFound, backend,
            QStringLiteral("Could not find the %1 executable.").arg(programName(backend))};
}

QuickTaskError QuickTaskError::versionCheckFailed(QuickTaskCLIBackend backend, const QString &message)
{
    return {Kind::VersionCheckFailed, backend, message};
}

QuickTaskError QuickTaskError::versionCheckTimedOut(QuickTaskCLIBackend backend, const QString &message)
{
    // The kind is the same as a failed check, so code that switches on kind treats both alike.
    // Only timedOut() tells them apart.
    QuickTaskError error{Kind::VersionCheckFailed, backend, message};
    error.m_timedOut = true;
    return error;
}

QuickTaskError QuickTaskError::unsupportedDirectoryAttachments(QuickTaskCLIBackend backend, int count)
{
    // Chooses singular or plural by count: 1 gives "1 folder attachment is" and 2 gives "2 folder
    // attachments are". The count is also stored for count().
    const QString noun = count == 1 ? QStringLiteral("folder attachment is") : QStringLiteral("folder attachments are");
    return {Kind::UnsupportedDirectoryAttachments, backend,
            QStringLiteral(
                "%1 can use attached files, but %2 %3 not supported yet. Remove folders or choose Codex or Claude.")
                .arg(shortName(backend), QString::number(count), noun),
            count};
}

QuickTaskError QuickTaskError::emptyPrompt()
{
    // Carries no backend, so backend() is empty for this kind.
    return {Kind::EmptyPrompt, std::nullopt, QStringLiteral("Enter a prompt before starting a quick task.")};
}

QuickTaskError QuickTaskError::invalidModelIdentifier(QuickTaskCLIBackend backend, const QString &identifier)
{
    // The identifier goes through printable, so a newline in it cannot split the message.
    return {Kind::InvalidModelIdentifier, backend,
            QStringLiteral("The model name “%1” cannot be passed to %2: a model name must not begin with “-” or "
                           "contain control characters. Choose another model in the preset.")
                .arg(printable(identifier), programName(backend))};
}

QuickTaskError QuickTaskError::invalidReasoningEffort(QuickTaskCLIBackend backend, const QString &effort)
{
    // The allowed list is read from the catalog when the error is made and joined with commas, so
    // the message matches what checkPreset accepted.
    return {Kind::InvalidReasoningEffort, backend,
            QStringLiteral("The reasoning effort “%1” cannot be passed to %2: it must be one of %3.")
                .arg(printable(effort), programName(backend),
                     QuickTaskModelCatalog::knownReasoningEfforts().join(QStringLiteral(", ")))};
}

} // namespace lumora
