// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"

#include "lumora/Errors.h"

#include <optional>

namespace lumora {

// The error type of quick tasks: finding and verifying the assistant program, and refusing
// a task before it starts. what() is the user-facing message.
class QuickTaskError final : public Error {
public:
    enum class Kind {
        ExecutableNotFound,
        VersionCheckFailed,
        UnsupportedDirectoryAttachments,
        EmptyPrompt,
        InvalidModelIdentifier,
        InvalidReasoningEffort,
    };

    // "Could not find the Codex CLI executable."
    static QuickTaskError executableNotFound(QuickTaskCLIBackend backend);
    // The message is composed by the version check and carried unchanged.
    static QuickTaskError versionCheckFailed(QuickTaskCLIBackend backend, const QString &message);
    // A version check that ran out of time: a busy machine, not necessarily a broken program.
    static QuickTaskError versionCheckTimedOut(QuickTaskCLIBackend backend, const QString &message);
    bool timedOut() const { return m_timedOut; }
    // "OpenCode can use attached files, but 2 folder attachments are not supported yet. …"
    static QuickTaskError unsupportedDirectoryAttachments(QuickTaskCLIBackend backend, int count);
    // "Enter a prompt before starting a quick task."
    static QuickTaskError emptyPrompt();
    // A model name that the program would read as an option, or that holds control characters.
    static QuickTaskError invalidModelIdentifier(QuickTaskCLIBackend backend, const QString &identifier);
    // A reasoning effort outside the known ladder.
    static QuickTaskError invalidReasoningEffort(QuickTaskCLIBackend backend, const QString &effort);

    Kind kind() const { return m_kind; }
    std::optional<QuickTaskCLIBackend> backend() const { return m_backend; }
    // The folder count of UnsupportedDirectoryAttachments; 0 otherwise.
    int count() const { return m_count; }

private:
    QuickTaskError(Kind kind, std::optional<QuickTaskCLIBackend> backend, const QString &message, int count = 0);

    Kind m_kind;
    bool m_timedOut = false;
    std::optional<QuickTaskCLIBackend> m_backend;
    int m_count;
};

} // namespace lumora
