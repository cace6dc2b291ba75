// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QRect>
#include <QRectF>

#include <optional>

class QScreen;
class QWidget;

namespace lumora {

// The one place where window coordinates change orientation. Placement and automatic-height
// rules are written for a screen space whose origin is the bottom-left corner of the primary
// screen, with y growing upwards; Qt (and X11) put the origin at the top left with y growing
// downwards. Everything above this class works in the y-up space; everything below it
// (QWidget geometry, QScreen, X11 root coordinates) stays in Qt's y-down space.
//
// A rectangle in the y-up space is a QRectF whose x()/y() are its minimum x and minimum y;
// use the helpers below rather than QRectF's top()/bottom(), whose names assume y-down.
class ScreenSpace final {
public:
    // Qt's global y-down rectangle → the y-up rectangle, and back.
    static QRectF fromQt(const QRectF &rect);
    static QRectF toQt(const QRectF &rect);
    static QRect toQtAligned(const QRectF &rect);

    // A rectangle in X root-window coordinates (device pixels) → the y-up rectangle. The
    // screen that holds the rectangle's centre decides the scale; on no screen the rectangle
    // is only flipped.
    static QRectF fromNative(const QRect &rect);

    // A top-level widget's frame in the y-up space, and setting it.
    static QRectF frame(const QWidget *window);
    static void setFrame(QWidget *window, const QRectF &frame);

    // A screen's whole area and its area without panels and docks, in the y-up space.
    static QRectF screenFrame(const QScreen *screen);
    static QRectF visibleFrame(const QScreen *screen);

    // The screen of a window (else nullptr), the primary screen, and all screens in order.
    static QScreen *screenOf(const QWidget *window);
    static QScreen *mainScreen();
    static QList<QScreen *> screens();

private:
    // The y coordinate (in Qt's space) of the primary screen's bottom edge: the line that
    // y = 0 of the y-up space lies on.
    static qreal flipLine();
};

// Edges and centres of a y-up rectangle.
inline qreal minX(const QRectF &r)
{
    return r.x();
}
inline qreal maxX(const QRectF &r)
{
    return r.x() + r.width();
}
inline qreal minY(const QRectF &r)
{
    return r.y();
}
inline qreal maxY(const QRectF &r)
{
    return r.y() + r.height();
}
inline qreal midX(const QRectF &r)
{
    return r.x() + r.width() / 2;
}
inline qreal midY(const QRectF &r)
{
    return r.y() + r.height() / 2;
}

} // namespace lumora
