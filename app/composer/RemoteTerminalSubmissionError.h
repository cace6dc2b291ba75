// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

#include <QString>

#include <optional>

namespace lumora {

// Why text could not be typed into a captured terminal window; the message is shown to the
// user (the recovery transaction adds where the text was kept).
class RemoteTerminalSubmissionError final : public Error {
public:
    enum class Case {
        FocusTimedOut,
        FocusedWindowUnavailable,
        TerminalExited,
        AccessibilityNotTrusted,
        FocusChangedBeforePaste,
        FocusChangedBeforeReturn,
        PasteboardWriteFailed,
        KeyEventCreationFailed,
        // A modifier key stayed down: Shift+Insert or Return would have arrived as another
        // combination.
        ModifierKeysHeld,
        // Someone copied something else between the write and the paste: the terminal would
        // have pasted that instead of the text.
        PasteboardChangedBeforePaste,
        // The terminal never fetched the pasted text, so Return would have sent whatever the
        // command line held.
        PasteNotFetched,
        // The text holds a control character other than a tab or a line break: pasted, it would
        // act as a key (a Ctrl-C makes the shell drop the line), so it is not pasted at all.
        ControlCharacters,
    };

    explicit RemoteTerminalSubmissionError(Case kind);
    // The focus did not arrive: the captured window's title and the title of the terminal's
    // window that has the focus instead, when known.
    static RemoteTerminalSubmissionError focusTimedOut(const std::optional<QString> &expectedWindowTitle,
                                                       const std::optional<QString> &actualWindowTitle);

    Case kind() const { return m_kind; }

private:
    RemoteTerminalSubmissionError(Case kind, const QString &message);

    Case m_kind;
};

} // namespace lumora
