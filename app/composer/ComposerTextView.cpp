// SPDX-License-Identifier: MIT
#include "composer/ComposerTextView.h"

#include "platform/x11/ClipboardTextServer.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cmath>

namespace lumora {

ComposerTextView::ComposerTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    // One pixel of the gap below goes to the viewport: scrolled to the end, a QPlainTextEdit
    // shows only the whole lines that fit in its height less one pixel, and the last line
    // would sit a line above the bottom.
    setViewportMargins(0, verticalInset, 0, verticalInset - 1);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    connect(document(), &QTextDocument::contentsChange, this, &ComposerTextView::followChange);
}

namespace {

// Breaking lines at word boundaries, Qt looks for the end of the current word on every line
// it makes: a long run without a space costs time in the square of its length (a 1 MB line
// took minutes). Once the text holds such a run, lines break anywhere, which takes time in
// proportion to the text; a run that long is no prose whose words could be kept whole.
// `run` is the length of the run that the text before ended with.
bool hasLongUnbrokenRun(QStringView text, qsizetype &run)
{
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > ComposerTextView::longUnbrokenRun)
            return true;
    }
    return false;
}

bool hasLongUnbrokenRun(QStringView text)
{
    qsizetype run = 0;
    return text.size() > ComposerTextView::longUnbrokenRun && hasLongUnbrokenRun(text, run);
}

} // namespace

// A paragraph's layout forgets its shaped text once its lines are made, and shapes the whole
// paragraph again for each caret blink, key or click that needs a position in it: in a
// paragraph of megabytes that is a tenth of a second every time. A long paragraph keeps it.
void ComposerTextView::followChange(int position, int, int added)
{
    const QTextBlock first = document()->findBlock(position);
    const QTextBlock last = document()->findBlock(qMin(position + added, document()->characterCount() - 1));
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block.length() > longParagraph) {
            block.layout()->setCacheEnabled(true);
            if (wordWrapMode() != QTextOption::WrapAnywhere && hasLongUnbrokenRun(block.text())) {
                setWordWrapMode(QTextOption::WrapAnywhere);
                countSeparatedLines(document()->begin(), document()->lastBlock());
                return;
            }
        }
        if (block == last)
            break;
    }
    // A change within one paragraph lays it out at once, which counts its lines.
    if (first != last)
        countSeparatedLines(first, last);
}

// QPlainTextEdit counts a paragraph it has not laid out as one line, for its scroll bar and
// for scrolling by lines; a paragraph of several lines joined by line separators (a big text
// shows its lines so) would make the wheel skip whole paragraphs where the text is not laid
// out yet. Such a paragraph counts its lines until it is laid out. A paragraph laid out with
// separators in it has more than one line, so one that counts one line is not laid out.
void ComposerTextView::countSeparatedLines(const QTextBlock &first, const QTextBlock &last)
{
    bool counted = false;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (block.lineCount() <= 1) {
            const int lines = int(block.text().count(QChar::LineSeparator)) + 1;
            if (lines > 1) {
                block.setLineCount(lines);
                counted = true;
            }
        }
        if (block == last)
            break;
    }
    if (counted) {
        QAbstractTextDocumentLayout *layout = document()->documentLayout();
        Q_EMIT layout->documentSizeChanged(layout->documentSize());
    }
}

// A new wrap mode lays the text out anew: decided before a text is loaded, it is laid out once.
void ComposerTextView::prepareFor(const ChunkedText &text)
{
    if (wordWrapMode() == QTextOption::WrapAnywhere || text.length() <= longUnbrokenRun)
        return;
    qsizetype run = 0;
    bool found = false;
    text.forEachChunk([&](QStringView piece) { found = found || hasLongUnbrokenRun(piece, run); });
    if (found)
        setWordWrapMode(QTextOption::WrapAnywhere);
}

namespace {

// The first `length` characters of a paragraph, without copying the rest of it.
QString paragraphStart(const QTextBlock &block, int length)
{
    if (length >= block.length() - 1)
        return block.text();
    QTextCursor cursor(block);
    // A surrogate pair is never cut in two.
    if (block.document()->characterAt(block.position() + length - 1).isHighSurrogate())
        ++length;
    cursor.setPosition(block.position() + length, QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

} // namespace

// Each paragraph is laid out as the editor's document layout does it (lines with their
// leading, the document's text option and font) in a layout of its own, so measuring leaves
// the editor's layout alone. A long paragraph is laid out from its start, a longer piece
// each time, until its lines pass the limit or the piece is the whole paragraph: the lines
// of a piece are the paragraph's own but for the piece's last line, which is not counted
// until the piece is whole.
qreal ComposerTextView::textHeight(qreal width, qreal limit) const
{
    const QTextDocument *document = this->document();
    const QTextOption option = document->defaultTextOption();
    const QFont font = document->defaultFont();
    const qreal margin = document->documentMargin();
    const qreal lineWidth = width - 2 * margin;
    qreal height = margin;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        for (qsizetype piece = 1024;; piece *= 4) {
            const bool whole = piece >= block.length() - 1;
            QTextLayout layout(paragraphStart(block, int(qMin<qsizetype>(piece, block.length()))), font);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal paragraph = 0;
            qreal lastLine = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLeadingIncluded(true);
                line.setLineWidth(lineWidth);
                lastLine = line.height() + (line.leading() < 0 ? std::ceil(line.leading()) : 0);
                paragraph += lastLine;
                if (height + paragraph - (whole ? 0 : lastLine) > limit)
                    break;
            }
            layout.endLayout();
            if (whole || height + paragraph - lastLine > limit) {
                height += paragraph;
                break;
            }
        }
        if (height > limit)
            return height;
    }
    return height;
}

void ComposerTextView::takeSizeNow()
{
    // The frame first: it places the viewport, whose own resize then sets the layout's width.
    for (QWidget *widget : {static_cast<QWidget *>(this), viewport()}) {
        if (!widget->testAttribute(Qt::WA_PendingResizeEvent))
            continue;
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent event(widget->size(), QSize());
        QCoreApplication::sendEvent(widget, &event);
    }
}

// Qt lays the whole document out anew on every resize that changes the widget's width (or
// the viewport's), and on the first resize of each, even when the text is laid out at that
// width already; such a resize only adjusts the scroll bar here.
void ComposerTextView::resizeEvent(QResizeEvent *event)
{
    if (event->oldSize().width() != event->size().width()) {
        const int width = viewport()->width();
        if (width == m_layoutWidth) {
            QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
            QPlainTextEdit::resizeEvent(&sameWidth);
            return;
        }
        m_layoutWidth = width;
        QPlainTextEdit::resizeEvent(event); // every paragraph counts one line again
        countSeparatedLines(document()->begin(), document()->lastBlock());
        return;
    }
    QPlainTextEdit::resizeEvent(event);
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
    // A long text this application serves is taken from memory: read back through the X
    // server, Qt would wait 50 ms between its pieces on this thread.
    if (const std::optional<QByteArray> served = ClipboardTextServer::instance().servedText()) {
        QMimeData plain;
        plain.setText(QString::fromUtf8(*served));
        m_insertingPlainText = true;
        QPlainTextEdit::insertFromMimeData(&plain);
        m_insertingPlainText = false;
        return;
    }
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!clipboard)
        return;
    m_insertingPlainText = true;
    QPlainTextEdit::insertFromMimeData(clipboard);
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
    const bool fromClipboard =
        !m_insertingPlainText && source == QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (fromClipboard) {
        paste();
        return;
    }
    if (!source->hasText())
        return;
    QMimeData plain;
    plain.setText(source->text());
    QPlainTextEdit::insertFromMimeData(&plain);
}

} // namespace lumora
