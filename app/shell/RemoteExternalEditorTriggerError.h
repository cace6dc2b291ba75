// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

namespace lumora {

// Why an editor for a terminal window could not be opened from the phone, or its text not
// submitted; the message is shown (or sent back to the phone).
class RemoteExternalEditorTriggerError final : public Error {
public:
    enum class Case {
        TerminalNotFrontmost,
        EditorAlreadyOpen,
        AccessibilityNotTrusted,
        TerminalTargetUnavailable,
        SubmissionAlreadyInProgress,
    };

    explicit RemoteExternalEditorTriggerError(Case kind);

    Case kind() const { return m_kind; }

private:
    Case m_kind;
};

} // namespace lumora
