// SPDX-License-Identifier: MIT
#include "composer/ExactText.h"

#include "composer/ComposerLog.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>

namespace lumora {

namespace {

constexpr char16_t frameStart = 0xFDD0;
constexpr char16_t frameEnd = 0xFDD1;

} // namespace

ExactText::ExactText(QPlainTextEdit *editor, QObject *parent) : QObject(parent), m_editor(editor)
{
    connect(m_editor->document(), &QTextDocument::contentsChange, this, &ExactText::contentsChange);
}

QString ExactText::breakText(Break kind)
{
    switch (kind) {
    case Typed:
    case LineFeed:
        return QStringLiteral("\n");
    case CarriageReturnLineFeed:
        return QStringLiteral("\r\n");
    case CarriageReturn:
        return QStringLiteral("\r");
    case ParagraphSeparator:
        return QString(QChar(QChar::ParagraphSeparator));
    case FrameStart:
        return QString(QChar(frameStart));
    case FrameEnd:
        return QString(QChar(frameEnd));
    }
    return QStringLiteral("\n");
}

void ExactText::setText(const QString &text)
{
    // The document is given the text itself when every break in it is an LF (the usual case,
    // and no copy of a big text); otherwise a copy with each break turned into an LF.
    QString shown = text;
    QByteArray breaks;
    bool onlyCrLf = true;
    bool onlyCr = true;
    bool anyLineEnding = false;
    const qsizetype size = text.size();
    const QChar *characters = text.constData();
    QChar *written = nullptr; // where the copy is written, once there is one
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = characters[i].unicode();
        Break kind;
        if (c == u'\r' && i + 1 < size && characters[i + 1] == u'\n') {
            kind = CarriageReturnLineFeed;
        } else if (c == u'\r') {
            kind = CarriageReturn;
        } else if (c == u'\n') {
            kind = LineFeed;
        } else if (c == QChar::ParagraphSeparator) {
            kind = ParagraphSeparator;
        } else if (c == frameStart) {
            kind = FrameStart;
        } else if (c == frameEnd) {
            kind = FrameEnd;
        } else {
            if (written)
                *written++ = characters[i];
            continue;
        }
        if (kind != LineFeed && !written) {
            shown.detach();
            written = shown.data() + i;
        }
        if (kind == CarriageReturnLineFeed)
            ++i;
        if (kind == LineFeed || kind == CarriageReturnLineFeed || kind == CarriageReturn) {
            anyLineEnding = true;
            onlyCrLf = onlyCrLf && kind == CarriageReturnLineFeed;
            onlyCr = onlyCr && kind == CarriageReturn;
        }
        if (written)
            *written++ = QLatin1Char('\n');
        breaks.append(kind);
    }
    if (written)
        shown.truncate(written - shown.constData());
    m_typedBreak = !anyLineEnding ? LineFeed : onlyCrLf ? CarriageReturnLineFeed : onlyCr ? CarriageReturn : LineFeed;

    m_isLoading = true;
    m_editor->setPlainText(shown);
    m_isLoading = false;
    m_breaks = breaks;
    m_blockCount = m_editor->document()->blockCount();
    if (m_breaks.size() != m_blockCount - 1) {
        qCWarning(lcComposer, "The editor split the text into %d paragraphs, not %lld", m_blockCount,
                  qlonglong(m_breaks.size() + 1));
        m_breaks = QByteArray(m_blockCount - 1, Typed);
    }
}

// Every edit, undo and format change arrives here as a range of the old document replaced by a
// range of the new one. The breaks before the range stay, the breaks in it go, the breaks in
// the new range are the user's own, and the breaks after it stay in order. A replacement of
// the same length with the same number of breaks is a format change (or text typed over text
// of the same shape): its breaks stay as they were.
void ExactText::contentsChange(int position, int removed, int added)
{
    if (m_isLoading)
        return;
    QTextDocument *document = m_editor->document();
    const int blockCount = document->blockCount();
    const int lastPosition = document->characterCount() - 1;
    const int before = document->findBlock(qMin(position, lastPosition)).blockNumber();
    const int addedBreaks = document->findBlock(qMin(position + added, lastPosition)).blockNumber() - before;
    const int removedBreaks = addedBreaks + (m_blockCount - blockCount);
    m_blockCount = blockCount;
    if (before < 0 || addedBreaks < 0 || removedBreaks < 0 || before + removedBreaks > m_breaks.size()) {
        // Not a change this class can follow (the whole document replaced): every break is the
        // user's own from here on.
        m_breaks = QByteArray(blockCount - 1, Typed);
        return;
    }
    if (!(removed == added && removedBreaks == addedBreaks))
        m_breaks.replace(before, removedBreaks, QByteArray(addedBreaks, Typed));
    if (m_breaks.size() != blockCount - 1)
        m_breaks = QByteArray(blockCount - 1, Typed);
}

QString ExactText::text() const
{
    const QTextDocument *document = m_editor->document();
    // The raw text is every paragraph's characters as they are, joined by U+2029 (which the
    // user cannot place inside a paragraph): one copy of the text, its breaks swapped in place
    // where they are one character long. Should it ever hold other marks, each paragraph is
    // read on its own.
    QString raw = document->toRawText();
    const qsizetype breakCount = raw.count(QChar::ParagraphSeparator);
    if (breakCount != document->blockCount() - 1 || raw.contains(frameStart) || raw.contains(frameEnd))
        return textByParagraph();
    qsizetype longBreaks = 0;
    for (qsizetype i = 0; i < breakCount; ++i)
        longBreaks += breakText(breakAt(i)).size() > 1 ? 1 : 0;
    QString result;
    if (longBreaks > 0)
        result.reserve(raw.size() + longBreaks);
    qsizetype index = 0;
    qsizetype runStart = 0;
    QChar *characters = longBreaks > 0 ? nullptr : raw.data();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw.at(i) != QChar::ParagraphSeparator)
            continue;
        const QString lineBreak = breakText(breakAt(index++));
        if (characters) {
            characters[i] = lineBreak.front();
        } else {
            result.append(QStringView(raw).sliced(runStart, i - runStart));
            result.append(lineBreak);
            runStart = i + 1;
        }
    }
    if (characters)
        return raw;
    result.append(QStringView(raw).sliced(runStart));
    return result;
}

ExactText::Break ExactText::breakAt(qsizetype index) const
{
    const Break kind = index < m_breaks.size() ? Break(m_breaks.at(index)) : Typed;
    return kind == Typed ? m_typedBreak : kind;
}

QString ExactText::textByParagraph() const
{
    const QTextDocument *document = m_editor->document();
    QString result;
    result.reserve(document->characterCount() + m_breaks.size());
    qsizetype index = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++index) {
        if (index > 0)
            result.append(breakText(breakAt(index - 1)));
        result.append(block.text());
    }
    return result;
}

} // namespace lumora
