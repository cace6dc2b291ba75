// SPDX-License-Identifier: MIT
#include "composer/ComposerTextView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace lumora {

ComposerTextView::ComposerTextView(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setViewportMargins(0, verticalInset, 0, verticalInset);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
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
