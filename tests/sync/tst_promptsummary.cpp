// SPDX-License-Identifier: MIT
// The one-line summary of a prompt that the phone's task list shows.
#include "sync/QuickTaskSnapshots.h"

#include <QTest>

using namespace lumora;

class PromptSummaryTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void summaries_data();
    void summaries();
};

void PromptSummaryTest::summaries_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("summary");
    const QString x120(120, QLatin1Char('x'));
    // The limit is 120: a prompt of exactly 120 characters stays whole, while 121 become 117
    // characters plus three dots, 120 in all.
    QTest::newRow("120 characters stay whole") << x120 << x120;
    QTest::newRow("121 become 117 and dots")
        << x120 + QLatin1Char('y') << QString(117, QLatin1Char('x')) + QStringLiteral("...");
    // The empty line vanishes, the remaining break becomes one space and the indentation's two
    // spaces are kept, which gives three spaces between the words.
    QTest::newRow("empty line and indented second line")
        << QStringLiteral("first\n\n  second") << QStringLiteral("first   second");
    QTest::newRow("every kind of break") << QStringLiteral("a\r\nb\rc\x0B"
                                                           "d\x0C"
                                                           "e\u0085f\u2028g\u2029h")
                                         << QStringLiteral("a b c d e f g h");
    // A prompt made only of breaks and blanks summarises to an empty string.
    QTest::newRow("only breaks and blanks") << QStringLiteral("\n \r\n\t\n") << QString();
    QTest::newRow("tabs inside a line stay") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
    // Counted as the reader sees them: a flag is one character, not four UTF-16 units.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    QString flags;
    for (int i = 0; i < 121; ++i)
        flags += flag;
    QString cut;
    for (int i = 0; i < 117; ++i)
        cut += flag;
    // 121 flags take 484 UTF-16 units; counting grapheme clusters cuts the text after 117 whole
    // flags and never inside one.
    QTest::newRow("grapheme clusters") << flags << cut + QStringLiteral("...");
}

void PromptSummaryTest::summaries()
{
    QFETCH(QString, prompt);
    QFETCH(QString, summary);
    QCOMPARE(QuickTaskSnapshots::promptSummary(prompt), summary);
}

QTEST_MAIN(PromptSummaryTest)
#include "tst_promptsummary.moc"
