// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

namespace lumora::DisplayText {

// The text on one line: line feeds as spaces, trimmed, cut to `limit` user-perceived
// characters + "...".
QString singleLineExcerpt(const QString &text, int limit);
// "2 min. ago", "in 2 hr.": `date` relative to `now`, in the largest whole unit.
QString relativeTimeText(const QDateTime &date, const QDateTime &now);

} // namespace lumora::DisplayText
