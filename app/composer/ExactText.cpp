// SPDX-License-Identifier: MIT
#include "composer/ExactText.h"

#include "composer/ComposerLog.h"

#include "common/ProcessMemory.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <optional>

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

// Turns the given text into what the document shows, a piece at a time: every break becomes an
// LF (a paragraph's end) or a U+2028 (a line inside a paragraph), each noted with what it was.
class ExactText::Loader {
public:
    explicit Loader(qsizetype length) : m_grouped(length > groupedAbove) {}

    // What the document shows of `piece`; a CR at its end waits for the next piece's start.
    QString add(QStringView piece)
    {
        QString shown;
        shown.reserve(piece.size() + 1);
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const char16_t c = piece[i].unicode();
            if (m_pendingCarriageReturn) {
                m_pendingCarriageReturn = false;
                if (c == u'\n') {
                    shown.append(addBreak(CarriageReturnLineFeed));
                    continue;
                }
                shown.append(addBreak(CarriageReturn));
            }
            Break kind;
            if (c == u'\r') {
                m_pendingCarriageReturn = true;
                continue;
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
                shown.append(piece[i]);
                ++m_position;
                continue;
            }
            shown.append(addBreak(kind));
        }
        return shown;
    }

    // What the document shows of the end.
    QString finish() { return m_pendingCarriageReturn ? QString(addBreak(CarriageReturn)) : QString(); }

    Break typedBreak() const
    {
        return !m_anyLineEnding ? LineFeed : m_onlyCrLf ? CarriageReturnLineFeed : m_onlyCr ? CarriageReturn : LineFeed;
    }

    QByteArray breaks;
    std::vector<int> positions;

private:
    QChar addBreak(Break kind)
    {
        m_pendingCarriageReturn = false;
        QChar shownBreak = kind == LineSeparator ? QChar(QChar::LineSeparator) : QChar(u'\n');
        if (m_grouped) {
            const bool paragraphFull =
                m_paragraphLines >= linesPerParagraph || m_position - m_paragraphStart >= charactersPerParagraph;
            shownBreak = paragraphFull ? QChar(u'\n') : QChar(QChar::LineSeparator);
            ++m_paragraphLines;
            if (paragraphFull) {
                m_paragraphLines = 1;
                m_paragraphStart = m_position + 1;
            }
        }
        if (kind == LineFeed || kind == CarriageReturnLineFeed || kind == CarriageReturn) {
            m_anyLineEnding = true;
            m_onlyCrLf = m_onlyCrLf && kind == CarriageReturnLineFeed;
            m_onlyCr = m_onlyCr && kind == CarriageReturn;
        }
        breaks.append(kind);
        positions.push_back(int(m_position));
        ++m_position;
        return shownBreak;
    }

    const bool m_grouped;
    qsizetype m_position = 0; // in the document
    bool m_pendingCarriageReturn = false;
    bool m_onlyCrLf = true;
    bool m_onlyCr = true;
    bool m_anyLineEnding = false;
    int m_paragraphLines = 1;
    qsizetype m_paragraphStart = 0;
};

void ExactText::setText(const ChunkedText &text)
{
    // A long text goes in a piece at a time, so that neither it nor the copy the document
    // shows is held whole beside the document as it fills.
    constexpr qsizetype piece = 64 * 1024;
    Loader loader(text.length());
    QTextDocument *document = m_editor->document();
    const bool undoRedo = document->isUndoRedoEnabled();
    std::optional<QTextCursor> end;
    // The document's text grows by doubling; each old buffer left in the heap goes back to the
    // system as the text goes in, not once it is all in.
    constexpr qsizetype releaseEvery = 1024 * 1024;
    qsizetype sinceRelease = 0;
    const auto show = [&](const QString &shown) {
        if (!end) {
            m_editor->setPlainText(shown);
            document->setUndoRedoEnabled(false);
            end.emplace(document);
            end->beginEditBlock();
            end->movePosition(QTextCursor::End);
        } else if (!shown.isEmpty()) {
            end->insertText(shown);
            sinceRelease += shown.size();
            if (sinceRelease >= releaseEvery) {
                ProcessMemory::releaseFreedMemory();
                sinceRelease = 0;
            }
        }
    };
    m_isLoading = true;
    text.forEachChunk([&](QStringView given) {
        for (qsizetype start = 0; start < given.size(); start += piece)
            show(loader.add(given.sliced(start, qMin(piece, given.size() - start))));
    });
    show(loader.finish());
    end->endEditBlock();
    document->setUndoRedoEnabled(undoRedo);
    document->setModified(false);
    m_isLoading = false;
    m_typedBreak = loader.typedBreak();
    m_breaks = std::move(loader.breaks);
    m_positions = std::move(loader.positions);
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

bool ExactText::recordMatchesDocument() const
{
    size_t next = 0;
    const auto matches = [&](qsizetype position) {
        return next < m_positions.size() && m_positions[next++] == position;
    };
    const QTextDocument *document = m_editor->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QChar::LineSeparator && !matches(block.position() + i))
                return false;
        }
        if (block.next().isValid() && !matches(block.position() + text.size()))
            return false;
    }
    return next == m_positions.size();
}

ChunkedText ExactText::pieces() const
{
    // Paragraph by paragraph, every break that the user left in place as it was given.
    if (!recordMatchesDocument())
        takeBreaksFromDocument(m_editor->document()->toRawText());
    qsizetype length = m_editor->document()->characterCount() - 1;
    for (qsizetype i = 0; i < m_breaks.size(); ++i)
        length += breakText(shownKind(i)).size() - 1;
    return ChunkedText(length, [this](const ChunkedText::Sink &sink) {
        constexpr qsizetype piece = 64 * 1024;
        QString buffer;
        buffer.reserve(piece + ExactText::charactersPerParagraph);
        qsizetype index = 0;
        const auto add = [&](QStringView text) {
            buffer.append(text);
            if (buffer.size() >= piece) {
                sink(buffer);
                buffer.clear();
            }
        };
        for (QTextBlock block = m_editor->document()->begin(); block.isValid(); block = block.next()) {
            const QString text = block.text();
            qsizetype runStart = 0;
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.at(i) == QChar::LineSeparator) {
                    add(QStringView(text).sliced(runStart, i - runStart));
                    add(breakText(shownKind(index++)));
                    runStart = i + 1;
                }
            }
            add(QStringView(text).sliced(runStart));
            if (block.next().isValid())
                add(breakText(shownKind(index++)));
        }
        if (!buffer.isEmpty())
            sink(buffer);
    });
}

QString ExactText::text() const
{
    return pieces().toString();
}

} // namespace lumora
