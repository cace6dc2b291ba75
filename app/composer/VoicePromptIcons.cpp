// SPDX-License-Identifier: MIT
#include "composer/VoicePromptIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <functional>

namespace lumora::VoicePromptIcons {
namespace {

// Paints on a 14×14 canvas in logical pixels at the application's device pixel ratio, so at ratio
// 2 the pixmap is 28×28 device pixels while the glyph coordinates stay logical. Each glyph starts
// with a brush in the colour and no pen.
QIcon drawn(const QColor &color, const std::function<void(QPainter &)> &draw)
{
    const qreal scale = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(14, 14) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    draw(painter);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon microphone(const QColor &color)
{
    // The capsule is filled; the stand is then stroked in the same colour, 1.4 px wide with round
    // ends, and left unfilled.
    return drawn(color, [&color](QPainter &painter) {
        painter.drawRoundedRect(QRectF(4.5, 1, 5, 8), 2.5, 2.5);
        QPen stand(color, 1.4);
        stand.setCapStyle(Qt::RoundCap);
        painter.setPen(stand);
        painter.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree: starting at 180° and sweeping 180° draws the
        // ellipse's lower half, a cup under the capsule, and the line below it is the stem.
        painter.drawArc(QRectF(2.5, 3.5, 9, 8), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(7, 11.5), QPointF(7, 13));
    });
}

QIcon stop(const QColor &color)
{
    return drawn(color, [](QPainter &painter) { painter.drawRoundedRect(QRectF(2.5, 2.5, 9, 9), 2, 2); });
}

QIcon waveform(const QColor &color)
{
    return drawn(color, [](QPainter &painter) {
        // Three bars 2.2 wide, spaced 4.4 apart, each centred on y 7, with the middle bar the
        // tallest.
        painter.drawRoundedRect(QRectF(1.5, 5, 2.2, 4), 1.1, 1.1);
        painter.drawRoundedRect(QRectF(5.9, 1.5, 2.2, 11), 1.1, 1.1);
        painter.drawRoundedRect(QRectF(10.3, 3.5, 2.2, 7), 1.1, 1.1);
    });
}

} // namespace lumora::VoicePromptIcons
