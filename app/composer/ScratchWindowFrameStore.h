// SPDX-License-Identifier: MIT
#pragma once

#include <QRectF>
#include <QString>

#include <optional>

class QScreen;

namespace lumora {

// Remembers the quick-task composer's frame across panels and launches, in the settings
// under "ScratchWindowFrame" as "{{x, y}, {width, height}}" (y-up screen space, see
// ScreenSpace), and gives it back fitted to a screen.
namespace ScratchWindowFrameStore {

inline const QString settingsKey = QStringLiteral("ScratchWindowFrame");

void save(const QRectF &frame);

// The saved origin and width (limited to the panel's width range) with the current frame's
// height, moved inside the screen's visible frame; nothing when no usable frame is saved.
std::optional<QRectF> restoredFrame(const QRectF &currentFrame, const QScreen *screen);
// The same against a visible frame given directly (nothing: no screen, the origin stays).
std::optional<QRectF> restoredFrame(const QRectF &currentFrame, const std::optional<QRectF> &visibleFrame);

// The text form of a rectangle and back; text that holds no rectangle reads as an empty one.
QString rectString(const QRectF &rect);
QRectF rectFromString(const QString &text);

} // namespace ScratchWindowFrameStore
} // namespace lumora
