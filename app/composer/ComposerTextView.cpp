// SPDX-License-Identifier: MIT
#include "composer/ComposerTextView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>

namespace lumora {

ComposerTextView::ComposerTextView(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setViewportMargins(0, verticalInset, 0, verticalInset);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    connect(document(), &QTextDocument::contentsChange, this, &ComposerTextView::checkForLongUnbrokenRun);
}

// Breaking lines at word boundaries, Qt looks for the end of the current word on every line
// it makes: a long run without a space costs time in the square of its length (a 1 MB line
// took minutes). Once the text holds such a run, lines break anywhere, which takes time in
// proportion to the text; a run that long is no prose whose words could be kept whole.
void ComposerTextView::checkForLongUnbrokenRun(int position, int, int added)
{
    if (wordWrapMode() == QTextOption::WrapAnywhere)
        return;
    const QTextBlock last = document()->findBlock(qMin(position + added, document()->characterCount() - 1));
    for (QTextBlock block = document()->findBlock(position); block.isValid(); block = block.next()) {
        if (block.length() > longUnbrokenRun) {
            const QString text = block.text();
            qsizetype run = 0;
            for (const QChar c : text) {
                run = c.isSpace() ? 0 : run + 1;
                if (run > longUnbrokenRun) {
                    setWordWrapMode(QTextOption::WrapAnywhere);
                    return;
                }
            }
        }
        if (block == last)
            break;
    }
}

void ComposerTextView::paste()
{
    if (onAttachmentPaste && onAttachmentPaste())
        return;
    if (onPlainTextPaste) {
        onPlainTextPaste();
        return;
    }
    pastePlainText();
}

void ComposerTextView::pastePlainText()
{
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!clipboard)
        return;
    m_insertingPlainText = true;
    QTextEdit::insertFromMimeData(clipboard);
    m_insertingPlainText = false;
}

void ComposerTextView::insertAtCaret(const QString &text)
{
    QTextCursor cursor = textCursor();
    QTextCharFormat format = cursor.charFormat();
    format.setFont(font());
    format.setForeground(palette().color(QPalette::Text));
    cursor.insertText(text, format);
    setTextCursor(cursor);
    setCurrentCharFormat(format);
}

bool ComposerTextView::canInsertFromMimeData(const QMimeData *source) const
{
    // Files on the clipboard are handled by the controller even without text.
    return source->hasText() || source->hasUrls();
}

void ComposerTextView::insertFromMimeData(const QMimeData *source)
{
    // Every clipboard paste of the editor (keys and context menu) arrives here with the
    // clipboard's own data; the X11 primary selection (middle click) arrives with other data
    // and is inserted as text like any other source.
    const bool fromClipboard = !m_insertingPlainText
        && source == QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (fromClipboard) {
        paste();
        return;
    }
    if (!source->hasText())
        return;
    QMimeData plain;
    plain.setText(source->text());
    QTextEdit::insertFromMimeData(&plain);
}

} // namespace lumora
