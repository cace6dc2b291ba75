// SPDX-License-Identifier: MIT
#include "composer/PanelDecorationView.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace lumora {

namespace {
QColor withAlpha(QColor color, qreal alpha)
{
    // The given alpha replaces the colour's own; setAlphaF takes a float.
    color.setAlphaF(float(alpha));
    return color;
}

void strokeRoundedRect(QPainter &painter, const QRectF &bounds, qreal inset, qreal radius, qreal width,
                       const QColor &color)
{
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
}
} // namespace

PanelDecorationView::PanelDecorationView(QWidget *parent) : QWidget(parent)
{
    // Mouse events pass through to the views underneath, so the background below still moves and
    // resizes the window.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelDecorationView::setFlag(bool &flag, bool value)
{
    // Takes one of the three state flags by reference, so each setter shares the
    // compare-then-redraw step.
    if (flag == value)
        return;
    flag = value;
    update();
}

void PanelDecorationView::setWindowActive(bool active)
{
    setFlag(m_isWindowActive, active);
}
void PanelDecorationView::setShowsDropTargetEmphasis(bool shows)
{
    setFlag(m_showsDropTargetEmphasis, shows);
}
void PanelDecorationView::setShowsRecordingTint(bool shows)
{
    setFlag(m_showsRecordingTint, shows);
}

bool PanelDecorationView::isDarkMode(const QWidget *widget)
{
    // A window colour whose HSL lightness is below 128 of 255 counts as dark. For example,
    // lightness 40 is dark and 200 is light.
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

QColor PanelDecorationView::accentColor(qreal alpha) const
{
    return withAlpha(palette().color(QPalette::Highlight), alpha);
}

QColor PanelDecorationView::redColor(qreal alpha) const
{
    // Dark and light palettes get slightly different reds; the alpha comes from the caller.
    return withAlpha(isDarkMode(this) ? QColor(255, 69, 58) : QColor(255, 59, 48), alpha);
}

QColor PanelDecorationView::panelFillColor() const
{
    const bool dark = isDarkMode(this);
    // The recording tint replaces the neutral fill. Whether the window is active does not change
    // the fill.
    if (m_showsRecordingTint)
        return redColor(dark ? 0.26 : 0.16);
    return dark ? withAlpha(Qt::white, 0.075) : withAlpha(Qt::black, 0.035);
}

QColor PanelDecorationView::panelBorderColor() const
{
    const bool dark = isDarkMode(this);
    // Precedence is the recording tint, then the active window's accent, then a neutral line.
    if (m_showsRecordingTint)
        return redColor(dark ? 0.58 : 0.34);
    if (m_isWindowActive)
        return accentColor(dark ? 0.36 : 0.22);
    return dark ? withAlpha(Qt::white, 0.16) : withAlpha(Qt::black, 0.1);
}

QColor PanelDecorationView::topHighlightColor() const
{
    const bool dark = isDarkMode(this);
    if (m_showsRecordingTint)
        return redColor(dark ? 0.48 : 0.22);
    if (m_isWindowActive)
        return accentColor(dark ? 0.22 : 0.11);
    return dark ? withAlpha(Qt::white, 0.14) : withAlpha(Qt::white, 0.35);
}

void PanelDecorationView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const bool dark = isDarkMode(this);

    QPainterPath fill;
    fill.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(fill, panelFillColor());

    // The border sits half a pixel in, so its line is centred inside the bounds rather than cut by
    // them. The radius shrinks by the same inset to stay concentric. An active window gets a
    // 1.5-wide border instead of 1.
    strokeRoundedRect(painter, bounds, 0.5, cornerRadius - 0.5, m_isWindowActive ? 1.5 : 1, panelBorderColor());

    // Drop emphasis replaces the inner ring of an active window rather than adding to it. That
    // ring is red while the recording tint shows.
    if (m_showsDropTargetEmphasis) {
        strokeRoundedRect(painter, bounds, 1.5, cornerRadius - 1.5, 2, accentColor(0.55));
    } else if (m_isWindowActive) {
        const qreal alpha = dark ? 0.21 : 0.17;
        strokeRoundedRect(painter, bounds, 1.75, cornerRadius - 1.75, 2,
                          m_showsRecordingTint ? redColor(alpha) : accentColor(alpha));
    }

    // The highlight runs along the top edge (y-down here), clear of the rounded corners.
    QPen highlight(topHighlightColor(), 1);
    highlight.setCapStyle(Qt::RoundCap);
    painter.setPen(highlight);
    // The highlight runs from x 12 to the width minus cornerRadius minus 2, one pixel below the
    // top. For a 400-wide panel that is x 12 to 388.
    painter.drawLine(QPointF(12, 1), QPointF(bounds.width() - cornerRadius - 2, 1));
}

void PanelDecorationView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Every colour is read from the palette at paint time, so a palette or style change needs only
    // a repaint.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

} // namespace lumora
