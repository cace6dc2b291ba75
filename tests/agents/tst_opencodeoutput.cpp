// SPDX-License-Identifier: MIT
#include "agents/OpenCodeOutput.h"

#include <QTest>

using namespace lumora;

// Table-driven test of cleanOpencodeOutputLine: each row gives a raw line and the text it must
// become, and cleaning() runs one row at a time.
class OpenCodeOutputTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleaning_data();
    void cleaning();
};

void OpenCodeOutputTest::cleaning_data()
{
    // The escape character is built once from code point 0x1B so each row can splice it around the
    // body of a terminal sequence.
    const QString escape(QChar(0x1B));
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("colour around a word")
        << escape + QStringLiteral("[1;32mDone") + escape + QStringLiteral("[0m") << QStringLiteral("Done");
    QTest::newRow("cursor and erase sequences")
        << escape + QStringLiteral("[2K") + escape + QStringLiteral("[1G> build ") + escape + QStringLiteral("[?25h")
        << QStringLiteral("> build ");
    // "[1 q" has a space as an intermediate byte before the final 'q', and the whole sequence must
    // still be removed, leaving "ab".
    QTest::newRow("intermediate byte") << QStringLiteral("a") + escape + QStringLiteral("[1 qb")
                                       << QStringLiteral("ab");
    // An escape not followed by '[' is left as it is.
    QTest::newRow("escape without a sequence is kept")
        << escape + QStringLiteral("Mtext") << escape + QStringLiteral("Mtext");
    // A sequence with no final byte is kept as it is rather than being cut off.
    QTest::newRow("unfinished sequence is kept")
        << QStringLiteral("x") + escape + QStringLiteral("[12") << QStringLiteral("x") + escape + QStringLiteral("[12");
    QTest::newRow("trailing carriage return") << QStringLiteral("answer\r") << QStringLiteral("answer");
    QTest::newRow("inner carriage return joins") << QStringLiteral("50%\r100%") << QStringLiteral("50%100%");
    QTest::newRow("think tag alone") << QStringLiteral("<think>") << QString();
    QTest::newRow("reasoning between tags") << QStringLiteral("<think>plan it</think>") << QStringLiteral("plan it");
    // Tag matching is case-sensitive, so only the lowercase think tags are removed.
    QTest::newRow("capital tags stay") << QStringLiteral("<THINK>x</Think>") << QStringLiteral("<THINK>x</Think>");
    QTest::newRow("spaces are not line breaks")
        << QStringLiteral("  indented code  ") << QStringLiteral("  indented code  ");
    // The leading newline and vertical tab and the trailing U+2028 go, but the space before "text"
    // stays, so only line-break characters are stripped at the ends.
    QTest::newRow("line breaks at both ends") << QStringLiteral("\n\v text") + QChar(0x2028) << QStringLiteral(" text");
}

void OpenCodeOutputTest::cleaning()
{
    QFETCH(QString, line);
    QTEST(cleanOpencodeOutputLine(line), "cleaned");
}

QTEST_GUILESS_MAIN(OpenCodeOutputTest)
#include "tst_opencodeoutput.moc"
