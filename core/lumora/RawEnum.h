// SPDX-License-Identifier: MIT
#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <optional>

namespace lumora {

// One case of a string enumeration and the raw text it travels as.
template <typename E>
struct RawName {
    E value;
    const char *raw;
};

// The raw text of a case; every case of a table has one.
template <typename E, std::size_t N>
QString rawText(const std::array<RawName<E>, N> &names, E value)
{
    for (const auto &name : names) {
        if (name.value == value)
            return QString::fromLatin1(name.raw);
    }
    return {};
}

// The case whose raw text is exactly `raw` (case-sensitive); no value for any other text.
template <typename E, std::size_t N>
std::optional<E> parseRaw(const std::array<RawName<E>, N> &names, const QString &raw)
{
    for (const auto &name : names) {
        if (raw == QLatin1String(name.raw))
            return name.value;
    }
    return std::nullopt;
}

} // namespace lumora
