// SPDX-License-Identifier: MIT
#include "composer/MovableBackgroundView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace lumora {

MovableBackgroundView::MovableBackgroundView(qreal cornerRadius, QWidget *parent)
    : FileDropView(parent), m_cornerRadius(cornerRadius)
{
    // Mouse tracking delivers moves with no button held, so mouseMoveEvent can switch the cursor
    // over the side edges before any press.
    setMouseTracking(true);
}

void MovableBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(path, palette().color(QPalette::Window));
}

std::optional<Qt::Edge> MovableBackgroundView::resizeEdgeAt(const QPoint &position) const
{
    // The left edge is tested first. In a 300-wide view, x 0 to 4 is the left edge, 295 to 299 the
    // right, and everything between is neither. On a view under 10 pixels wide, a point near both
    // sides counts as left.
    if (position.x() < resizeEdgeWidth)
        return Qt::LeftEdge;
    if (position.x() >= width() - resizeEdgeWidth)
        return Qt::RightEdge;
    return std::nullopt;
}

void MovableBackgroundView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (const auto edge = resizeEdgeAt(event->position().toPoint())) {
            m_isResizing = true;
            if (onResizeDragBegan)
                onResizeDragBegan(*edge, event->globalPosition().toPoint());
        } else if (QWindow *handle = window()->windowHandle()) {
            // The window manager moves the window; without one nothing happens.
            handle->startSystemMove();
        }
    }
    // Every press is accepted, and the owner hears of it for any button, whether or not it landed
    // on an edge.
    event->accept();
    if (onBackgroundInteraction)
        onBackgroundInteraction();
}

void MovableBackgroundView::mouseMoveEvent(QMouseEvent *event)
{
    // While a width drag runs, moves go only to the owner and the cursor is left as it was set.
    if (m_isResizing) {
        if (onResizeDragMoved)
            onResizeDragMoved(event->globalPosition().toPoint());
        return;
    }
    if (resizeEdgeAt(event->position().toPoint()))
        setCursor(Qt::SizeHorCursor);
    else
        unsetCursor();
}

void MovableBackgroundView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release ends a width drag, matching the button whose press began it.
    if (m_isResizing && event->button() == Qt::LeftButton) {
        m_isResizing = false;
        if (onResizeDragEnded)
            onResizeDragEnded();
    }
}

} // namespace lumora
