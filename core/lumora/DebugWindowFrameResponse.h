// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

namespace lumora {

// The window that a diagnostic window-frame query asks about.
enum class DebugWindowTarget { Preferences };

// "preferences".
QString rawValue(DebugWindowTarget target);
std::optional<DebugWindowTarget> parseDebugWindowTarget(const QString &raw);

// A rectangle in points, y-up from the lower-left corner of the primary screen.
struct DebugWindowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const DebugWindowRect &other) const = default;

    QJsonObject toJson() const;
    static DebugWindowRect fromJson(const QJsonObject &object, const QString &path = {});
};

// The answer to a diagnostic window-frame query. Plain JSON (compact, keys in any order),
// not the system's own file coding.
struct DebugWindowFrameResponse {
    DebugWindowTarget target = DebugWindowTarget::Preferences;
    qint64 windowNumber = 0;
    DebugWindowRect frame;
    DebugWindowRect contentFrame;
    std::optional<DebugWindowRect> screenVisibleFrame; // absent when the window is on no screen

    bool operator==(const DebugWindowFrameResponse &other) const = default;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static DebugWindowFrameResponse fromJson(const QJsonObject &object, const QString &path = {});

    // Compact JSON bytes; throws EncodingError for a number that is not finite.
    QByteArray toJsonBytes() const;
    // From arbitrary bytes; throws DecodingError.
    static DebugWindowFrameResponse fromJsonBytes(const QByteArray &bytes);
};

// The keys of the query's user info.
namespace DebugWindowRequestKeys {
inline const QString target = QStringLiteral("target");
inline const QString responsePath = QStringLiteral("responsePath");
} // namespace DebugWindowRequestKeys

// How long lumora-edit waits for the answer from the moment it starts asking.
inline constexpr std::chrono::seconds debugWindowAnswerTimeout{10};

} // namespace lumora
