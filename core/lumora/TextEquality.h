// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// Records compare their texts by Unicode canonical equivalence: a precomposed and a
// decomposed accented letter are the same text, as the phone and the file formats expect.
bool sameText(const QString &a, const QString &b);
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b);
bool sameTexts(const QStringList &a, const QStringList &b);

} // namespace lumora
