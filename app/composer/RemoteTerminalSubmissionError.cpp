// SPDX-License-Identifier: MIT
#include "composer/RemoteTerminalSubmissionError.h"

namespace lumora {
namespace {

// Gives each case its fixed user-facing message. FocusTimedOut breaks out of the switch and gets
// an empty string here, because its message needs window titles and is built by focusTimedOut()
// through the two-argument constructor instead.
QString messageFor(RemoteTerminalSubmissionError::Case kind)
{
    using Case = RemoteTerminalSubmissionError::Case;
    // The switch has no default, so each new Case needs its own entry here to get a message; the
    // trailing return covers FocusTimedOut and any value outside the enum.
    switch (kind) {
    case Case::FocusTimedOut: break; // made with its titles by focusTimedOut()
    case Case::FocusedWindowUnavailable:
        return QStringLiteral("Lumora could not capture the terminal's focused window.");
    case Case::TerminalExited:
        return QStringLiteral("The terminal process that opened this editor is no longer running.");
    // Raised when TerminalControl::canSendKeys() reports false, before any window is raised or any
    // selection written.
    case Case::AccessibilityNotTrusted:
        return QStringLiteral("Lumora types into a terminal through the X server's XTest extension, "
                              "which this display does not offer.");
    case Case::FocusChangedBeforePaste:
        return QStringLiteral("The terminal's focus changed before Lumora could paste the text.");
    case Case::FocusChangedBeforeReturn:
        return QStringLiteral(
            "The terminal's focus changed after the paste, so Lumora did not press Return in a different window.");
    case Case::PasteboardWriteFailed:
        return QStringLiteral("Lumora could not place the editor text on the pasteboard.");
    case Case::KeyEventCreationFailed: return QStringLiteral("Lumora could not create the terminal keyboard event.");
    // "Two seconds" is fixed text; the delivery's modifierReleaseTimeout is 2000 ms, so changing
    // one means changing the other.
    case Case::ModifierKeysHeld:
        return QStringLiteral(
            "A modifier key stayed pressed for two seconds, so Lumora did not type into the terminal.");
    case Case::PasteboardChangedBeforePaste:
        return QStringLiteral("The pasteboard changed before Lumora could paste the text, so Lumora did not paste it.");
    // As above, this matches pasteFetchTimeout of 2000 ms only by hand.
    case Case::PasteNotFetched:
        return QStringLiteral(
            "The terminal did not take the pasted text within two seconds, so Lumora did not press Return.");
    case Case::ControlCharacters:
        return QStringLiteral("The text holds control characters (such as Ctrl-C) that the terminal would act on "
                              "instead of showing, so Lumora did not paste it.");
    }
    return QString();
}

// A present title is wrapped in curly quotes, an absent one is replaced by the fallback phrase;
// for example, "vim" becomes “vim”, and nullopt yields the fallback unchanged.
QString quotedOr(const std::optional<QString> &title, const QString &fallback)
{
    return title ? QStringLiteral("\u201C") + *title + QStringLiteral("\u201D") : fallback;
}

} // namespace

RemoteTerminalSubmissionError::RemoteTerminalSubmissionError(Case kind)
    : RemoteTerminalSubmissionError(kind, messageFor(kind))
{
}

RemoteTerminalSubmissionError::RemoteTerminalSubmissionError(Case kind, const QString &message)
    : Error(message), m_kind(kind)
{
}

RemoteTerminalSubmissionError
RemoteTerminalSubmissionError::focusTimedOut(const std::optional<QString> &expectedWindowTitle,
                                             const std::optional<QString> &actualWindowTitle)
{
    // For expected "vim" and actual nullopt: "Lumora could not focus “vim” within two seconds; the
    // terminal reports no terminal window as focused." The "two seconds" stays fixed whatever
    // timeout the caller polled with.
    return RemoteTerminalSubmissionError(
        Case::FocusTimedOut,
        QStringLiteral("Lumora could not focus ")
            + quotedOr(expectedWindowTitle, QStringLiteral("the original terminal window"))
            + QStringLiteral(" within two seconds; the terminal reports ")
            + quotedOr(actualWindowTitle, QStringLiteral("no terminal window")) + QStringLiteral(" as focused."));
}

} // namespace lumora
