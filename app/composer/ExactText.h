// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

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
class ExactText final : public QObject {
    Q_OBJECT
public:
    explicit ExactText(QPlainTextEdit *editor, QObject *parent = nullptr);

    // Shows the text in the editor.
    void setText(const QString &text);
    QString text() const;

private:
    enum Break : char { Typed, LineFeed, CarriageReturnLineFeed, CarriageReturn, ParagraphSeparator, FrameStart, FrameEnd };
    static QString breakText(Break kind);
    // The break after paragraph `index`, the typed kind where the user made it.
    Break breakAt(qsizetype index) const;
    QString textByParagraph() const;
    void contentsChange(int position, int removed, int added);

    QPlainTextEdit *const m_editor;
    // The break after each paragraph but the last, in order.
    QByteArray m_breaks;
    Break m_typedBreak = LineFeed;
    int m_blockCount = 1;
    bool m_isLoading = false;
};

} // namespace lumora
