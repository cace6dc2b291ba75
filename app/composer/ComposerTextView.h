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
    // Replaces the selection with the text in the editor's own font and colour, whatever the
    // text around the caret carries, and puts the caret after it.
    void insertAtCaret(const QString &text);

    // Gaps above and below the text inside the editor.
    static constexpr int verticalInset = 2;
    // Lines break at word boundaries until the text holds a run of more characters than this
    // without a space; from then on they break anywhere.
    static constexpr qsizetype longUnbrokenRun = 10000;

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void checkForLongUnbrokenRun(int position, int removed, int added);

    bool m_insertingPlainText = false;
};

} // namespace lumora
