// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

#include <optional>

class QPainter;

// The status item's glyph: a rounded window frame holding a chevron that points right and,
// when shown, a prompt line. Drawn on demand at any size.
namespace lumora::StatusItemIcon {

struct Theme {
    QColor foregroundColor;
    std::optional<QColor> backgroundColor;
    bool usesNegativeSpaceGlyphs = false;
    // A template glyph takes the colour of the surrounding text instead of its own.
    bool isTemplate = false;

    static const Theme &current();
};

// The logical size of the status item's image.
inline constexpr QSize imageSize{20, 18};

// Draws the glyph into the rectangle; false (nothing drawn) when the painter is not active.
bool draw(QPainter &painter, const QRectF &rect, bool showsPromptLine, const Theme &theme = Theme::current());

// An icon whose pixmaps are drawn by draw() at the size asked for.
QIcon makeIcon(bool showsPromptLine, const Theme &theme = Theme::current());

} // namespace lumora::StatusItemIcon
