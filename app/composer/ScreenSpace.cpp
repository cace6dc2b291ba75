// SPDX-License-Identifier: MIT
#include "composer/ScreenSpace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lumora {

// With no primary screen the line is 0, so the flip becomes y' = −y − height.
qreal ScreenSpace::flipLine()
{
    const QScreen *primary = mainScreen();
    if (!primary)
        return 0;
    const QRect geometry = primary->geometry();
    return geometry.y() + geometry.height();
}

QRectF ScreenSpace::fromQt(const QRectF &rect)
{
    // Example: a primary screen at 0,0 sized 1920×1080 gives a flip line of 1080; a Qt rectangle
    // with y 100 and height 200 gets y-up y 1080 − 100 − 200 = 780, its lower edge.
    return QRectF(rect.x(), flipLine() - rect.y() - rect.height(), rect.width(), rect.height());
}

QRectF ScreenSpace::toQt(const QRectF &rect)
{
    // The flip is its own inverse.
    return fromQt(rect);
}

QRect ScreenSpace::toQtAligned(const QRectF &rect)
{
    // QRectF::toRect rounds each coordinate to the nearest integer.
    return toQt(rect).toRect();
}

QRectF ScreenSpace::fromNative(const QRect &rect)
{
    // Example: a screen at logical 1920,0 sized 1280×720 with ratio 2 covers native x 1920…4480; a
    // native rectangle at x 2000 and width 800 becomes logical x 1920 + 80/2 = 1960 and width 400.
    const QPointF centre = QRectF(rect).center();
    for (const QScreen *screen : screens()) {
        // Qt keeps a screen's top-left corner in native coordinates and scales its size.
        const QRect logical = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        const QRectF native(logical.topLeft(), QSizeF(logical.size()) * ratio);
        if (!native.contains(centre))
            continue;
        const QRectF qtRect(logical.x() + (rect.x() - native.x()) / ratio,
                            logical.y() + (rect.y() - native.y()) / ratio, rect.width() / ratio, rect.height() / ratio);
        return fromQt(qtRect);
    }
    // On no screen the rectangle is taken as logical coordinates as it stands.
    return fromQt(QRectF(rect));
}

QRectF ScreenSpace::frame(const QWidget *window)
{
    // QWidget::geometry() is the client area, without the window manager's frame.
    return fromQt(QRectF(window->geometry()));
}

void ScreenSpace::setFrame(QWidget *window, const QRectF &frame)
{
    window->setGeometry(toQtAligned(frame));
}

QRectF ScreenSpace::screenFrame(const QScreen *screen)
{
    return fromQt(QRectF(screen->geometry()));
}

QRectF ScreenSpace::visibleFrame(const QScreen *screen)
{
    return fromQt(QRectF(screen->availableGeometry()));
}

QScreen *ScreenSpace::screenOf(const QWidget *window)
{
    return window ? window->screen() : nullptr;
}

QScreen *ScreenSpace::mainScreen()
{
    return QGuiApplication::primaryScreen();
}

QList<QScreen *> ScreenSpace::screens()
{
    return QGuiApplication::screens();
}

} // namespace lumora
