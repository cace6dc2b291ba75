// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ChunkedText.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>

namespace lumora {

// The composer's plain-text editor. Pasting from the clipboard goes through the controller
// first, so files and images become attachments or paths instead of text; anything else is
// pasted as plain text, never as rich text. It takes no drops: drags go to the panel's
// background, the one drop target for files.
//
// A QPlainTextEdit lays out only the paragraphs it shows (and those it passes over to reach
// the caret), so a text of megabytes opens as fast as a short one; the automatic height asks
// textHeight(), which lays out only as much as it needs to answer.
class ComposerTextView final : public QPlainTextEdit {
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

    // The height of the text laid out at `width` as this editor lays it out, without the
    // gaps above and below. Paragraphs are laid out one after the other only until the height
    // passes `limit`: a result above `limit` says "taller", not how much.
    qreal textHeight(qreal width, qreal limit) const;
    // Sets up the editor for a text about to be loaded: lines break anywhere if it holds a
    // long run without a space.
    void prepareFor(const ChunkedText &text);
    // Gives the editor the size its widget has now. Qt tells a hidden widget its size only when
    // it is shown, and a new width lays the text out anew: a text loaded before then would be
    // laid out twice.
    void takeSizeNow();

    // Gaps above and below the text inside the editor.
    static constexpr int verticalInset = 2;
    // Lines break at word boundaries until the text holds a run of more characters than this
    // without a space; from then on they break anywhere.
    static constexpr qsizetype longUnbrokenRun = 10000;
    // A paragraph longer than this keeps its shaped text between layouts.
    static constexpr qsizetype longParagraph = 10000;

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Each changed paragraph: long ones keep their shaped text, and a long run without a
    // space makes lines break anywhere.
    void followChange(int position, int removed, int added);
    void countSeparatedLines(const QTextBlock &first, const QTextBlock &last);

    bool m_insertingPlainText = false;
    // The width the text is laid out at: the viewport's width at the last resize that
    // changed it.
    int m_layoutWidth = -1;
};

} // namespace lumora
