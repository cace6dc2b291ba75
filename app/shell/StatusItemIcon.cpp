// SPDX-License-Identifier: MIT
#include "shell/StatusItemIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <algorithm>

namespace lumora::StatusItemIcon {

namespace {

constexpr qreal designSide = 1024;

// The glyph is designed in a 1024-unit square, y downwards from the top left, centred in
// the target rectangle. Positions are computed y-up from the rectangle's bottom, as the
// drawing was specified, and turned into Qt's y-down coordinates here, in one place.
class DesignSpace final {
public:
    explicit DesignSpace(const QRectF &rect)
        : m_rect(rect), m_scale(std::min(rect.width() / designSide, rect.height() / designSide)),
          m_side(designSide * m_scale)
    {
    }

    qreal scale() const { return m_scale; }

    QPointF map(qreal x, qreal y) const
    {
        const qreal upX = m_rect.left() + (m_rect.width() - m_side) / 2 + m_scale * x;
        const qreal upY = (m_rect.height() - m_side) / 2 + m_side - m_scale * y; // from the bottom
        return {upX, m_rect.top() + m_rect.height() - upY};
    }

    QRectF map(const QRectF &designRect) const
    {
        return QRectF(map(designRect.left(), designRect.top()), map(designRect.right(), designRect.bottom()))
            .normalized();
    }

private:
    QRectF m_rect;
    qreal m_scale;
    qreal m_side;
};

QColor foregroundFor(const Theme &theme)
{
    // There is no system tinting of template images here: take the colour of the text
    // around the icon.
    if (theme.isTemplate && qGuiApp)
        return QGuiApplication::palette().color(QPalette::WindowText);
    return theme.foregroundColor;
}

// A tray does not tell its client the colour of the panel behind the icon, and the
// application's palette often differs from the panel's (a dark panel under a light Qt
// theme). A template glyph therefore brings its own contrast: the frame is filled with a
// colour opposite to the strokes, so the glyph reads on light and dark panels alike.
std::optional<QColor> backgroundFor(const Theme &theme, const QColor &foreground)
{
    if (theme.backgroundColor || !theme.isTemplate)
        return theme.backgroundColor;
    return foreground.lightnessF() < 0.5 ? QColor(250, 250, 250) : QColor(24, 24, 27);
}

class GlyphEngine final : public QIconEngine {
public:
    GlyphEngine(bool showsPromptLine, const Theme &theme) : m_showsPromptLine(showsPromptLine), m_theme(theme) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        draw(*painter, rect, m_showsPromptLine, m_theme);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return imageSize.scaled(size, Qt::KeepAspectRatio);
    }

    QIconEngine *clone() const override { return new GlyphEngine(m_showsPromptLine, m_theme); }

private:
    bool m_showsPromptLine;
    Theme m_theme;
};

} // namespace

const Theme &Theme::current()
{
    static const Theme theme{Qt::black, std::nullopt, false, true};
    return theme;
}

bool draw(QPainter &painter, const QRectF &rect, bool showsPromptLine, const Theme &theme)
{
    if (!painter.isActive())
        return false;
    const DesignSpace space(rect);
    const QColor foreground = foregroundFor(theme);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF frame = space.map(QRectF(82, 230.999905, 860, 561.39975));
    const qreal radius = 82.436266 * space.scale();
    QPainterPath framePath;
    framePath.setFillRule(Qt::WindingFill);
    framePath.addRoundedRect(frame, radius, radius);
    if (const auto background = backgroundFor(theme, foreground))
        painter.fillPath(framePath, *background);
    painter.strokePath(framePath, QPen(foreground, 53.49 * space.scale()));

    QPen glyphPen(foreground, 50 * space.scale(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (theme.usesNegativeSpaceGlyphs) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        glyphPen.setColor(Qt::black);
    }
    painter.setPen(glyphPen);
    painter.setBrush(Qt::NoBrush);
    const QPointF chevron[] = {space.map(274, 669), space.map(431, 512), space.map(274, 355)};
    painter.drawPolyline(chevron, 3);
    if (showsPromptLine)
        painter.drawLine(space.map(757, 669), space.map(535, 669));

    painter.restore();
    return true;
}

QIcon makeIcon(bool showsPromptLine, const Theme &theme)
{
    return QIcon(new GlyphEngine(showsPromptLine, theme));
}

} // namespace lumora::StatusItemIcon
