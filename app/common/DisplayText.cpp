// SPDX-License-Identifier: MIT
#include "common/DisplayText.h"

#include <QTextBoundaryFinder>

#include <cstdlib>
#include <iterator>

namespace lumora::DisplayText {

// The returned text has no line feeds, because they are replaced before trimming. Example: limit 3
// on "abcd" records the cut after "c" and returns "abc..." on reaching the fourth character. A
// text of exactly `limit` characters comes back whole, because "..." is added only once a
// character past the limit exists. With a limit of 0, any non-empty text becomes just "...".
QString singleLineExcerpt(const QString &text, int limit)
{
    const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
    // Counted in user-perceived characters, so an accent or an emoji is never cut in half.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    int count = 0;
    qsizetype cut = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == limit)
            cut = finder.position();
        if (count > limit)
            return line.left(cut) + QStringLiteral("...");
    }
    return line;
}

QString relativeTimeText(const QDateTime &date, const QDateTime &now)
{
    // A positive value means `date` lies before `now`.
    const qint64 seconds = date.secsTo(now);
    const qint64 magnitude = std::abs(seconds);
    struct Unit {
        qint64 seconds;
        const char *singular;
        const char *plural;
    };
    // The units are listed largest first, so the loop takes the first unit that fits into the
    // magnitude. A month counts as 30 days and a year as 365. Example: 7200 s picks hr. and gives
    // "2 hr. ago"; 400 days gives "1 yr. ago".
    static const Unit units[] = {{365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."}, {7 * 86400, "wk.", "wk."},
                                 {86400, "day", "days"},      {3600, "hr.", "hr."},       {60, "min.", "min."},
                                 {1, "sec.", "sec."}};
    qint64 count = 0;
    // This default covers a magnitude of 0, when `date` equals `now`: no unit fits, so the result
    // is "0 sec. ago".
    const Unit *chosen = &units[std::size(units) - 1];
    for (const Unit &unit : units) {
        if (magnitude >= unit.seconds) {
            chosen = &unit;
            break;
        }
    }
    count = magnitude / chosen->seconds;
    const QString amount =
        QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? chosen->singular : chosen->plural);
    // A past date reads "… ago" and a future one reads "in …".
    return seconds >= 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

} // namespace lumora::DisplayText
