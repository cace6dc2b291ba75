// SPDX-License-Identifier: MIT
#include "shell/RemoteExternalEditorTriggerError.h"

namespace lumora {
namespace {

QString messageFor(RemoteExternalEditorTriggerError::Case kind)
{
    using Case = RemoteExternalEditorTriggerError::Case;
    switch (kind) {
    case Case::TerminalNotFrontmost: return QStringLiteral("A terminal is not the frontmost application.");
    case Case::EditorAlreadyOpen: return QStringLiteral("A Lumora editor panel is already open on this computer.");
    case Case::AccessibilityNotTrusted:
        return QStringLiteral("Lumora types into a terminal through the X server's XTest extension, "
                              "which this display does not offer.");
    case Case::TerminalTargetUnavailable:
        return QStringLiteral("The terminal window captured for this editor is no longer available.");
    case Case::SubmissionAlreadyInProgress:
        return QStringLiteral("Lumora is already submitting this editor text to the terminal.");
    }
    return QString();
}

} // namespace

RemoteExternalEditorTriggerError::RemoteExternalEditorTriggerError(Case kind) : Error(messageFor(kind)), m_kind(kind) {}

} // namespace lumora
