// SPDX-License-Identifier: MIT
#include "composer/VoicePromptWaveformOverlayView.h"

#include "composer/PanelDecorationView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

QColor rgba(double red, double green, double blue, double alpha)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

struct Palette {
    QColor wash, centreLine, traceFill, traceStroke, titleText, titleShadow, nameText;
};

// Colours in Palette field order: wash, centre line, trace fill, trace stroke, title, title
// shadow, name.
Palette colours(bool dark)
{
    if (dark)
        return {rgba(0.19, 0.06, 0.07, 0.98), rgba(0.48, 0.02, 0.02, 0.35), rgba(0.52, 0.02, 0.02, 0.74),
                rgba(0.55, 0.03, 0.03, 0.82), rgba(1.0, 0.78, 0.74, 0.97),  rgba(0, 0, 0, 0.55),
                rgba(0.92, 0.18, 0.14, 0.95)};
    return {rgba(0.96, 0.83, 0.83, 0.98), rgba(0.3, 0, 0, 0.25), rgba(0.35, 0, 0, 0.62), rgba(0.33, 0, 0, 0.7),
            rgba(0.22, 0, 0, 0.92),       rgba(0, 0, 0, 0.18),   rgba(0.29, 0, 0, 0.88)};
}

QFont semiboldFont(const QFont &base, int pixelSize)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

VoicePromptWaveformOverlayView::VoicePromptWaveformOverlayView(QWidget *parent) : QWidget(parent)
{
    // Mouse events go no further than the overlay to the composer beneath, and the overlay starts
    // idle.
    setAttribute(Qt::WA_NoMousePropagation);
    hide();
}

void VoicePromptWaveformOverlayView::beginRecording(const QString &inputSourceName)
{
    // A name made only of whitespace falls back to "Microphone"; any other name is kept untrimmed.
    m_inputSourceName = inputSourceName.trimmed().isEmpty() ? QStringLiteral("Microphone") : inputSourceName;
    m_elapsedDuration = 0;
    m_processingTitle.reset();
    m_samples.clear();
    show();
    update();
}

void VoicePromptWaveformOverlayView::append(const AudioLevelSample &sample)
{
    // Samples arriving while the overlay is hidden are dropped; the negated test also rejects NaN
    // durations.
    if (isHidden() || !(sample.duration > 0))
        return;
    m_elapsedDuration += sample.duration;
    // The 0.82 power lifts quiet levels: 0.25 becomes about 0.32, 1 stays 1, and values outside
    // 0…1 are clamped first.
    const double amplitude = std::pow(std::clamp(sample.amplitude, 0.0, 1.0), 0.82);
    m_samples.append({m_elapsedDuration, sample.duration, amplitude});
    // Example: at 10 s elapsed the cut-off is 5.75, so a sample ending at 5.7 is removed; the
    // trace itself only draws samples that end in the last 4 seconds.
    const double cutOff = std::max(m_elapsedDuration - keptDuration, 0.0);
    m_samples.removeIf([cutOff](const WaveformSample &kept) { return kept.endTime < cutOff; });
    update();
}

void VoicePromptWaveformOverlayView::endRecording()
{
    // Returns early when already idle and empty, without a repaint.
    if (isHidden() && m_samples.isEmpty() && !m_processingTitle)
        return;
    hide();
    m_processingTitle.reset();
    m_elapsedDuration = 0;
    m_samples.clear();
    update();
}

void VoicePromptWaveformOverlayView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette or style change may switch between the dark and light colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

// The text below must not take clicks (nor start a selection) while dictating.
void VoicePromptWaveformOverlayView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}
void VoicePromptWaveformOverlayView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
void VoicePromptWaveformOverlayView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void VoicePromptWaveformOverlayView::paintEvent(QPaintEvent *)
{
    if (isHidden() || width() <= 1 || height() <= 1)
        return;
    const bool dark = PanelDecorationView::isDarkMode(this);
    const Palette palette = colours(dark);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.fillRect(bounds, palette.wash);

    const double midY = bounds.height() / 2;
    painter.setPen(QPen(palette.centreLine, 1));
    painter.drawLine(QPointF(0, midY), QPointF(bounds.width(), midY));

    drawTrace(painter, dark);

    if (m_processingTitle && !m_processingTitle->trimmed().isEmpty()) {
        // A band 22 px tall centred on the centre line, inset 16 px on each side; its width never
        // drops below zero.
        const QRectF titleRect(16, midY - 11, std::max(bounds.width() - 32, 0.0), 22);
        painter.setFont(semiboldFont(font(), 14));
        const QString title =
            painter.fontMetrics().elidedText(*m_processingTitle, Qt::ElideRight, int(titleRect.width()));
        // A soft halo standing out from the trace: the title in the shadow colour one pixel
        // off in each direction, under the title itself.
        painter.setPen(palette.titleShadow);
        for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            painter.drawText(titleRect.translated(offset), Qt::AlignCenter, title);
        painter.setPen(palette.titleText);
        painter.drawText(titleRect, Qt::AlignCenter, title);
    }

    // In the top-left corner (drawing runs top-down here).
    const QRectF nameRect(horizontalLabelPadding, verticalLabelPadding,
                          std::max(bounds.width() - 2 * horizontalLabelPadding, 0.0), 16);
    painter.setFont(semiboldFont(font(), 11));
    painter.setPen(palette.nameText);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_inputSourceName, Qt::ElideRight, int(nameRect.width())));
}

void VoicePromptWaveformOverlayView::drawTrace(QPainter &painter, bool dark) const
{
    // Before 4 s of audio the window starts at 0, so the trace grows from the left; at 10 s it
    // starts at 6.
    const double windowStart = std::max(m_elapsedDuration - visibleDuration, 0.0);
    struct Point {
        double x, top, bottom, duration;
    };
    QList<Point> points;
    const double width = this->width();
    const double midY = height() / 2.0;
    // At a height of 100, full amplitude reaches 36 px on each side of the centre; the 0.75 floor
    // below keeps silence visible as a 1.5 px band.
    const double scale = std::max(0.36 * height(), 6.0);
    for (const WaveformSample &sample : m_samples) {
        if (sample.endTime < windowStart)
            continue;
        // Example: 10 s elapsed and a sample ending at 9 s give (9 − 6) / 4 = 0.75 of the width;
        // the newest sample sits at the right edge.
        const double x = std::clamp((sample.endTime - windowStart) / visibleDuration, 0.0, 1.0) * width;
        const double halfHeight = std::max(scale * sample.amplitude, 0.75);
        points.append({x, midY - halfHeight, midY + halfHeight, sample.duration});
    }
    if (points.isEmpty())
        return;
    const Palette palette = colours(dark);
    if (points.size() == 1) {
        const Point &point = points.first();
        // A lone sample is drawn as a vertical stroke whose width follows its duration: 0.05 s on
        // a 400 px overlay gives 5 + 0.75, which is clamped to 5.
        const double lineWidth = std::clamp(point.duration / visibleDuration * width + 0.75, 1.25, 5.0);
        painter.setPen(QPen(palette.traceStroke, lineWidth));
        painter.drawLine(QPointF(point.x, point.bottom), QPointF(point.x, point.top));
        return;
    }
    // A closed outline runs from the first x on the centre line, along the tops from left to right
    // and back along the bottoms from right to left; it is filled and never stroked.
    QPainterPath shape(QPointF(points.first().x, midY));
    for (const Point &point : points)
        shape.lineTo(point.x, point.top);
    for (auto point = points.crbegin(); point != points.crend(); ++point)
        shape.lineTo(point->x, point->bottom);
    shape.closeSubpath();
    painter.fillPath(shape, palette.traceFill);
}

} // namespace lumora
