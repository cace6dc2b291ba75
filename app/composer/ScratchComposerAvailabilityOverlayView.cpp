// SPDX-License-Identifier: MIT
#include "composer/ScratchComposerAvailabilityOverlayView.h"

#include <QEvent>
#include <QLabel>

namespace lumora {

namespace {
// Pixel sizes: the horizontal inset on each side, how far the title sits above the vertical
// centre, and the gap between the title and the detail.
constexpr int sideInset = 18;
constexpr int titleRaise = 8;
constexpr int detailGap = 4;

// Window text at 55% opacity. It is computed once in the constructor, so a later palette change
// does not update the detail colour.
QColor secondaryLabelColor(const QWidget *widget)
{
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}
} // namespace

ScratchComposerAvailabilityOverlayView::ScratchComposerAvailabilityOverlayView(QWidget *parent)
    : QWidget(parent), m_titleField(new QLabel(this)), m_detailField(new QLabel(this))
{
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    m_titleField->setFont(titleFont);
    m_titleField->setAlignment(Qt::AlignCenter);

    QFont detailFont = font();
    detailFont.setPixelSize(11);
    m_detailField->setFont(detailFont);
    m_detailField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_detailField->setWordWrap(true);
    QPalette detailPalette = m_detailField->palette();
    detailPalette.setColor(QPalette::WindowText, secondaryLabelColor(this));
    m_detailField->setPalette(detailPalette);
}

void ScratchComposerAvailabilityOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutFields();
}

// The labels are placed by hand, not by a layout, so this request is the only signal that a
// label's text, and so its size hint, changed.
bool ScratchComposerAvailabilityOverlayView::event(QEvent *event)
{
    // A label whose text changed asks its parent for a new layout.
    if (event->type() == QEvent::LayoutRequest)
        layoutFields();
    return QWidget::event(event);
}

void ScratchComposerAvailabilityOverlayView::layoutFields()
{
    // Clamped so that a view narrower than both insets gets zero width, not a negative width; for
    // example, width 300 gives 264.
    const int fieldWidth = qMax(0, width() - 2 * sideInset);
    const int titleHeight = m_titleField->sizeHint().height();
    // Centres the title 8 px above the middle; for example, height 200 and title height 16 give a
    // top of 100 - 8 - 8 = 84.
    const int titleTop = height() / 2 - titleRaise - titleHeight / 2;
    m_titleField->setGeometry(sideInset, titleTop, fieldWidth, titleHeight);
    // With the example above, the detail starts at 84 + 16 + 4 = 104.
    const int detailTop = titleTop + titleHeight + detailGap;
    const int detailHeight = m_detailField->heightForWidth(fieldWidth);
    // The detail's height is cut to the space left below its top and never goes negative. At
    // height 200 a 40 px detail keeps 40 px; at height 110 it gets 6 px.
    m_detailField->setGeometry(sideInset, detailTop, fieldWidth, qMax(0, qMin(detailHeight, height() - detailTop)));
}

} // namespace lumora
