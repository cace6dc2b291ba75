// SPDX-License-Identifier: MIT
// The short texts of menus and notifications: one-line excerpts and relative times.
#include "common/DisplayText.h"

#include <QTest>

using namespace lumora;

class DisplayTextTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void excerpts_data();
    void excerpts();
    void relativeTimes_data();
    void relativeTimes();
};

void DisplayTextTest::excerpts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    // Outer blanks are trimmed and the inner newline becomes one space, so " one\ntwo \n" comes
    // out as "one two" with no trailing space from the final newline.
    QTest::newRow("short, lines joined") << " one\ntwo \n" << 64 << "one two";
    QTest::newRow("exactly the limit") << "abcd" << 4 << "abcd";
    // Five characters against a limit of four keep the first four and then gain "...", so the
    // ellipsis is not counted against the limit.
    QTest::newRow("one over") << "abcde" << 4 << "abcd...";
    // Each e with a combining acute accent counts as one character, so a limit of 2 keeps two
    // accented letters (four code units) and never splits an accent from its letter.
    QTest::newRow("characters, not code units")
        << QStringLiteral("e\u0301e\u0301e\u0301") << 2 << QStringLiteral("e\u0301e\u0301...");
    // The emoji is a surrogate pair, so a limit of 1 keeps both halves of the first emoji rather
    // than one code unit.
    QTest::newRow("emoji kept whole") << QStringLiteral("\U0001F600\U0001F600x") << 1
                                      << QStringLiteral("\U0001F600...");
}

void DisplayTextTest::excerpts()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QCOMPARE(DisplayText::singleLineExcerpt(text, limit), expected);
}

void DisplayTextTest::relativeTimes_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("expected");
    // The rows show rounding down (150 seconds is 2 min.), the singular day at 86405 seconds, and
    // a negative age (-7200) read as a time two hours ahead.
    QTest::newRow("seconds") << qint64(5) << "5 sec. ago";
    QTest::newRow("minutes") << qint64(150) << "2 min. ago";
    QTest::newRow("one day") << qint64(86400 + 5) << "1 day ago";
    QTest::newRow("days") << qint64(3 * 86400) << "3 days ago";
    QTest::newRow("future") << qint64(-7200) << "in 2 hr.";
}

void DisplayTextTest::relativeTimes()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, expected);
    // The time and its reference come from one clock reading, so their difference is exactly
    // secondsAgo.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(DisplayText::relativeTimeText(now.addSecs(-secondsAgo), now), expected);
}

QTEST_GUILESS_MAIN(DisplayTextTest)
#include "tst_displaytext.moc"
