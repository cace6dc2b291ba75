// SPDX-License-Identifier: MIT
#include "lumora/TextEquality.h"

#include <algorithm>

namespace lumora {

// Exact equality is the cheap path. Otherwise both sides are compared in decomposed form, so a
// precomposed "é" equals "e" followed by a combining accent.
bool sameText(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

// Two empty optionals are equal, and an empty one never equals a filled one.
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

bool sameTexts(const QStringList &a, const QStringList &b)
{
    // The sizes are compared first because three-iterator `std::equal` only walks `a`'s length of
    // `b`.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](const QString &x, const QString &y) { return sameText(x, y); });
}

} // namespace lumora
