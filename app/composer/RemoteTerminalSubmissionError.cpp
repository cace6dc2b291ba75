// SPDX-License-Identifier: MIT
#include "composer/RemoteTerminalSubmissionError.h"

namespace lumora {
namespace {

QString messageFor(RemoteTerminalSubmissionError::Case kind)
{
    using Case = RemoteTerminalSubmissionError::Case;
    switch (kind) {
    case Case::FocusTimedOut:
        break; // made with its titles by focusTimedOut()
    case Case::FocusedWindowUnavailable:
        return QStringLiteral("Lumora could not capture Terminal's focused window.");
    case Case::TerminalExited:
        return QStringLiteral("The Terminal process that opened this editor is no longer running.");
    case Case::AccessibilityNotTrusted:
        return QStringLiteral("Enable Lumora in Privacy & Security > Accessibility to control Terminal. "
                              "It appears as /Applications/Lumora.app.");
    case Case::FocusChangedBeforePaste:
        return QStringLiteral("Terminal focus changed before Lumora could paste the text.");
    case Case::FocusChangedBeforeReturn:
        return QStringLiteral("Terminal focus changed after the paste, so Lumora did not press Return in a different window.");
    case Case::PasteboardWriteFailed:
        return QStringLiteral("Lumora could not place the editor text on the pasteboard.");
    case Case::KeyEventCreationFailed:
        return QStringLiteral("Lumora could not create the Terminal keyboard event.");
    case Case::ModifierKeysHeld:
        return QStringLiteral("A modifier key stayed pressed for two seconds, so Lumora did not type into Terminal.");
    case Case::PasteboardChangedBeforePaste:
        return QStringLiteral("The pasteboard changed before Lumora could paste the text, so Lumora did not paste it.");
    case Case::PasteNotFetched:
        return QStringLiteral("Terminal did not take the pasted text within two seconds, so Lumora did not press Return.");
    }
    return QString();
}

QString quotedOr(const std::optional<QString> &title, const QString &fallback)
{
    return title ? QStringLiteral("\u201C") + *title + QStringLiteral("\u201D") : fallback;
}

} // namespace

RemoteTerminalSubmissionError::RemoteTerminalSubmissionError(Case kind) : RemoteTerminalSubmissionError(kind, messageFor(kind))
{
}

RemoteTerminalSubmissionError::RemoteTerminalSubmissionError(Case kind, const QString &message)
    : Error(message), m_kind(kind)
{
}

RemoteTerminalSubmissionError RemoteTerminalSubmissionError::focusTimedOut(const std::optional<QString> &expectedWindowTitle,
                                                                          const std::optional<QString> &actualWindowTitle)
{
    return RemoteTerminalSubmissionError(
        Case::FocusTimedOut,
        QStringLiteral("Lumora could not focus ") + quotedOr(expectedWindowTitle, QStringLiteral("the original Terminal window"))
            + QStringLiteral(" within two seconds; Terminal reports ")
            + quotedOr(actualWindowTitle, QStringLiteral("no Terminal window")) + QStringLiteral(" as focused."));
}

} // namespace lumora
