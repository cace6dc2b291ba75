// SPDX-License-Identifier: MIT
#include "composer/ExactText.h"

#include "composer/ComposerLog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace lumora {

namespace {

constexpr char16_t frameStart = 0xFDD0;
constexpr char16_t frameEnd = 0xFDD1;

bool isShownBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

} // namespace

ExactText::ExactText(QPlainTextEdit *editor, QObject *parent) : QObject(parent), m_editor(editor)
{
    connect(m_editor->document(), &QTextDocument::contentsChange, this, &ExactText::contentsChange);
}

QString ExactText::breakText(Break kind)
{
    switch (kind) {
    case Typed:
    case LineFeed: return QStringLiteral("\n");
    case CarriageReturnLineFeed: return QStringLiteral("\r\n");
    case CarriageReturn: return QStringLiteral("\r");
    case ParagraphSeparator: return QString(QChar(QChar::ParagraphSeparator));
    case LineSeparator: return QString(QChar(QChar::LineSeparator));
    case FrameStart: return QString(QChar(frameStart));
    case FrameEnd: return QString(QChar(frameEnd));
    }
    return QStringLiteral("\n");
}

void ExactText::setText(const QString &text)
{
    // The document is given the text itself when it can show it as it is (a short text whose
    // breaks are LF and U+2028, the usual case); otherwise a copy with each break turned into
    // an LF (a paragraph's end) or a U+2028 (a line inside a paragraph).
    const bool grouped = text.size() > groupedAbove;
    QString shown = text;
    QByteArray breaks;
    std::vector<int> positions;
    bool onlyCrLf = true;
    bool onlyCr = true;
    bool anyLineEnding = false;
    const qsizetype size = text.size();
    const QChar *characters = text.constData();
    QChar *written = nullptr; // where the copy is written, once there is one
    qsizetype collapsed = 0;  // the second characters of CR LF pairs, left out of the copy
    int paragraphLines = 1;
    qsizetype paragraphStart = 0;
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
        } else if (c == QChar::LineSeparator) {
            kind = LineSeparator;
        } else if (c == frameStart) {
            kind = FrameStart;
        } else if (c == frameEnd) {
            kind = FrameEnd;
        } else {
            if (written)
                *written++ = characters[i];
            continue;
        }
        const qsizetype position = i - collapsed;
        QChar shownBreak = kind == LineSeparator ? QChar(QChar::LineSeparator) : QChar(u'\n');
        if (grouped) {
            const bool paragraphFull =
                paragraphLines >= linesPerParagraph || position - paragraphStart >= charactersPerParagraph;
            shownBreak = paragraphFull ? QChar(u'\n') : QChar(QChar::LineSeparator);
            ++paragraphLines;
            if (paragraphFull) {
                paragraphLines = 1;
                paragraphStart = position + 1;
            }
        }
        if (shownBreak != characters[i] && !written) {
            shown.detach();
            written = shown.data() + i;
        }
        if (kind == CarriageReturnLineFeed) {
            ++i;
            ++collapsed;
        }
        if (kind == LineFeed || kind == CarriageReturnLineFeed || kind == CarriageReturn) {
            anyLineEnding = true;
            onlyCrLf = onlyCrLf && kind == CarriageReturnLineFeed;
            onlyCr = onlyCr && kind == CarriageReturn;
        }
        if (written)
            *written++ = shownBreak;
        breaks.append(kind);
        positions.push_back(int(position));
    }
    if (written)
        shown.truncate(written - shown.constData());
    m_typedBreak = !anyLineEnding ? LineFeed : onlyCrLf ? CarriageReturnLineFeed : onlyCr ? CarriageReturn : LineFeed;

    m_isLoading = true;
    m_editor->setPlainText(shown);
    m_isLoading = false;
    m_breaks = std::move(breaks);
    m_positions = std::move(positions);
}

std::vector<int> ExactText::breaksBetween(int from, int to) const
{
    std::vector<int> positions;
    if (to <= from)
        return positions;
    QTextCursor range(m_editor->document());
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    const QString text = range.selectedText(); // paragraph ends read as U+2029
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isShownBreak(text.at(i)))
            positions.push_back(int(from + i));
    }
    return positions;
}

// Every edit, undo and format change arrives here as a range of the old document replaced by a
// range of the new one. The breaks before the range stay, the breaks in it go, the breaks in
// the new range are the user's own, and the breaks after it move with the text. A replacement
// of the same length with its breaks in the same places is a format change (or text typed over
// text of the same shape): its breaks stay as they were.
void ExactText::contentsChange(int position, int removed, int added)
{
    if (m_isLoading)
        return;
    const int lastPosition = m_editor->document()->characterCount() - 1;
    const auto first = std::lower_bound(m_positions.begin(), m_positions.end(), position);
    const auto last = std::lower_bound(first, m_positions.end(), position + qMax(removed, 0));
    const std::vector<int> now = breaksBetween(position, qMin(position + added, lastPosition));
    const qsizetype index = first - m_positions.begin();
    const qsizetype gone = last - first;
    if (!(removed == added && std::equal(first, last, now.begin(), now.end()))) {
        m_breaks.replace(index, gone, QByteArray(qsizetype(now.size()), Typed));
        m_positions.insert(m_positions.erase(first, last), now.begin(), now.end());
    }
    const int shift = added - removed;
    for (auto after = m_positions.begin() + index + qsizetype(now.size()); shift != 0 && after != m_positions.end();
         ++after)
        *after += shift;
}

ExactText::Break ExactText::shownKind(qsizetype index) const
{
    const Break kind = index < m_breaks.size() ? Break(m_breaks.at(index)) : Typed;
    return kind == Typed ? m_typedBreak : kind;
}

void ExactText::takeBreaksFromDocument(const QString &raw) const
{
    qCWarning(lcComposer,
              "The editor's line breaks no longer match the record of them; the unmatched ones are taken as typed");
    std::vector<int> positions;
    QByteArray breaks;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (!isShownBreak(raw.at(i)))
            continue;
        // A break still where it was keeps its kind.
        const auto known = std::lower_bound(m_positions.begin(), m_positions.end(), int(i));
        const bool kept = known != m_positions.end() && *known == i;
        breaks.append(kept ? m_breaks.at(known - m_positions.begin()) : char(Typed));
        positions.push_back(int(i));
    }
    m_positions = std::move(positions);
    m_breaks = std::move(breaks);
}

qsizetype ExactText::offsetInText(int documentPosition) const
{
    qsizetype offset = documentPosition;
    for (size_t i = 0; i < m_positions.size() && m_positions[i] < documentPosition; ++i)
        offset += breakText(shownKind(qsizetype(i))).size() - 1;
    return offset;
}

int ExactText::documentPosition(qsizetype offsetInText) const
{
    qsizetype longer = 0; // the units by which the breaks before the offset are longer in the text
    for (size_t i = 0; i < m_positions.size(); ++i) {
        const qsizetype breakStart = m_positions[i] + longer;
        if (breakStart >= offsetInText)
            break;
        const qsizetype extra = breakText(shownKind(qsizetype(i))).size() - 1;
        if (offsetInText <= breakStart + extra)
            return m_positions[i]; // inside the break
        longer += extra;
    }
    return int(offsetInText - longer);
}

QString ExactText::text() const
{
    // The raw text is every paragraph's characters as they are, joined by U+2029 (which the
    // user cannot place inside a paragraph): one copy of the text, its breaks swapped in place
    // where they are one character long.
    QString raw = m_editor->document()->toRawText();
    const qsizetype shownBreaks = std::count_if(raw.cbegin(), raw.cend(), isShownBreak);
    const bool matches = shownBreaks == qsizetype(m_positions.size())
        && std::all_of(m_positions.begin(), m_positions.end(),
                       [&raw](int position) { return position < raw.size() && isShownBreak(raw.at(position)); });
    if (!matches)
        takeBreaksFromDocument(raw);
    qsizetype longBreaks = 0;
    for (qsizetype i = 0; i < m_breaks.size(); ++i)
        longBreaks += breakText(shownKind(i)).size() > 1 ? 1 : 0;
    if (longBreaks == 0) {
        for (size_t i = 0; i < m_positions.size(); ++i)
            raw[m_positions[i]] = breakText(shownKind(qsizetype(i))).front();
        return raw;
    }
    QString result;
    result.reserve(raw.size() + longBreaks);
    qsizetype runStart = 0;
    for (size_t i = 0; i < m_positions.size(); ++i) {
        result.append(QStringView(raw).sliced(runStart, m_positions[i] - runStart));
        result.append(breakText(shownKind(qsizetype(i))));
        runStart = m_positions[i] + 1;
    }
    result.append(QStringView(raw).sliced(runStart));
    return result;
}

} // namespace lumora
