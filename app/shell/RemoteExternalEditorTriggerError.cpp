// SPDX-License-Identifier: MIT
#include "shell/RemoteExternalEditorTriggerError.h"

namespace lumora {
namespace {

QString messageFor(RemoteExternalEditorTriggerError::Case kind)
{
    using Case = RemoteExternalEditorTriggerError::Case;
    switch (kind) {
    case Case::TerminalNotFrontmost:
        return QStringLiteral("Terminal is not the frontmost Mac app.");
    case Case::EditorAlreadyOpen:
        return QStringLiteral("A Lumora editor panel is already open on the Mac.");
    case Case::AccessibilityNotTrusted:
        return QStringLiteral("Enable Lumora in Privacy & Security > Accessibility to control Terminal. "
                              "It appears as /Applications/Lumora.app.");
    case Case::TerminalTargetUnavailable:
        return QStringLiteral("The Terminal window captured for this editor is no longer available.");
    case Case::SubmissionAlreadyInProgress:
        return QStringLiteral("Lumora is already submitting this editor text to Terminal.");
    }
    return QString();
}

} // namespace

RemoteExternalEditorTriggerError::RemoteExternalEditorTriggerError(Case kind) : Error(messageFor(kind)), m_kind(kind) {}

} // namespace lumora
