// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ChunkedText.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

class QPlainTextEdit;

namespace lumora {

// Keeps a text editor's text exactly as it was given, wherever the user did not change it.
// A QTextDocument turns every line break (LF, CR LF, a lone CR, U+2029, and the code points
// U+FDD0 and U+FDD1, which it reserves for frames) into the same paragraph break, and
// QPlainTextEdit::toPlainText also turns U+00A0 into a space and U+2028 into LF. This class loads
// the text with each break noted, follows the document's changes, and gives the text back with
// every break that the user left in place as it was, and everything else character for
// character. Breaks the user types are LF, or CR LF (CR) when every line ending of the given
// text was CR LF (CR).
//
// In the document a break is a paragraph's end or a line separator (U+2028) inside a
// paragraph: a big text's lines are shown in paragraphs of several lines each, because the
// document spends about as much memory on each paragraph as on 64 characters of text, and a
// line separator costs one character. The lines look and edit the same either way.
class ExactText final : public QObject {
    Q_OBJECT
public:
    explicit ExactText(QPlainTextEdit *editor, QObject *parent = nullptr);

    // Shows the text in the editor.
    void setText(const ChunkedText &text);
    QString text() const;
    // The text a piece at a time, straight from the document; valid while the document is
    // unchanged.
    ChunkedText pieces() const;

    // Between a position in the editor's document and an offset in text() (UTF-16 units): a
    // CR LF kept from the given text is one position in the document and two units in the
    // text; every other break is one of each. An offset between the CR and the LF of a break
    // stands for the position before it. Counted on the record of breaks that text() mends.
    qsizetype offsetInText(int documentPosition) const;
    int documentPosition(qsizetype offsetInText) const;

    // A text longer than this shows its lines in paragraphs of up to `linesPerParagraph`
    // lines (and `charactersPerParagraph` characters, past which a paragraph takes no further
    // line); a shorter one shows each line as a paragraph of its own.
    static constexpr qsizetype groupedAbove = 100000;
    static constexpr int linesPerParagraph = 32;
    static constexpr int charactersPerParagraph = 4096;

private:
    enum Break : char {
        Typed,
        LineFeed,
        CarriageReturnLineFeed,
        CarriageReturn,
        ParagraphSeparator,
        LineSeparator,
        FrameStart,
        FrameEnd
    };
    class Loader;
    static QString breakText(Break kind);
    bool recordMatchesDocument() const;
    Break shownKind(qsizetype index) const;
    // The breaks in the document between `from` and `to`: their positions, in order.
    std::vector<int> breaksBetween(int from, int to) const;
    // Every break of the document taken as the user's own, after a change this class could not
    // follow.
    void takeBreaksFromDocument(const QString &raw) const;
    void contentsChange(int position, int removed, int added);

    QPlainTextEdit *const m_editor;
    // Each break of the document in order: where it is and what it was in the given text.
    // Mutable only to mend a record that no longer matches the document.
    mutable std::vector<int> m_positions;
    mutable QByteArray m_breaks;
    Break m_typedBreak = LineFeed;
    bool m_isLoading = false;
};

} // namespace lumora
