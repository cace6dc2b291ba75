// SPDX-License-Identifier: MIT
#pragma once

#include <QTextEdit>

#include <functional>

namespace lumora {

// The composer's plain-text editor. Pasting from the clipboard goes through the controller
// first, so files and images become attachments or paths instead of text; anything else is
// pasted as plain text, never as rich text. It takes no drops: drags go to the panel's
// background, the one drop target for files.
class ComposerTextView final : public QTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextView(QWidget *parent = nullptr);

    std::function<bool()> onAttachmentPaste; // true: handled
    std::function<void()> onPlainTextPaste;

    // The Paste command (Ctrl+V, Shift+Insert, the context menu).
    void paste();
    // Inserts the clipboard's text at the selection.
    void pastePlainText();

    // Gaps above and below the text inside the editor.
    static constexpr int verticalInset = 2;

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    bool m_insertingPlainText = false;
};

} // namespace lumora
