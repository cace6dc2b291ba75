// SPDX-License-Identifier: MIT
#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

class QClipboard;

namespace lumora {

class RemoteTerminalTarget;
class TerminalControl;

// Types a submitted text into a captured terminal window and presses Return: raises the
// window and waits for its focus, lends the clipboard and the primary selection to the text,
// presses the paste key once no modifier is held, presses Return only once the terminal has
// fetched the text, and gives the selections back unless someone else changed them meanwhile.
// The shell runs it inside the recovery transaction, which keeps the text until it is
// confirmed. Main thread only; a delivery still running when the driver goes away is
// cancelled, with the selections given back.
class RemoteTerminalDeliveryDriver final : public QObject {
    Q_OBJECT
public:
    RemoteTerminalDeliveryDriver(TerminalControl &control, QClipboard *clipboard, QObject *parent = nullptr);

    // Finishes once both keys were sent and the final pause has passed; fails with a
    // RemoteTerminalSubmissionError. A text with control characters other than tabs and line
    // breaks is refused before anything is touched.
    QFuture<void> deliver(const QString &text, const std::shared_ptr<RemoteTerminalTarget> &target);

private:
    TerminalControl &m_control;
    QClipboard *m_clipboard;
};

} // namespace lumora
