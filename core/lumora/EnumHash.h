// SPDX-License-Identifier: MIT
#pragma once

#include <QHashFunctions>

#include <type_traits>

namespace lumora {

// Qt 6.4 has no qHash for scoped enumerations; the system's enumerations are used as QSet
// members and QHash keys, hashed by their case (and so by their raw text).
template <typename E>
requires std::is_enum_v<E>
constexpr size_t qHash(E value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<std::underlying_type_t<E>>(value), seed);
}

} // namespace lumora
