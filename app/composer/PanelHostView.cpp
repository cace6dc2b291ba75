// SPDX-License-Identifier: MIT
#include "composer/PanelHostView.h"

#include <QPainterPath>
#include <QRegion>

namespace lumora {

PanelHostView::PanelHostView(qreal cornerRadius, QWidget *parent) : QWidget(parent), m_cornerRadius(cornerRadius) {}

void PanelHostView::setContent(QWidget *content)
{
    m_content = content;
    // The host takes the content as its child and sizes it to its whole area; resizeEvent keeps it
    // that size.
    content->setParent(this);
    content->setGeometry(rect());
    applyWindowShape();
}

void PanelHostView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    applyWindowShape();
}

void PanelHostView::applyWindowShape()
{
    QWidget *panel = window();
    // No mask is set when the host is itself the window, when it has no size yet, or when the
    // window is translucent and shows the painted corners.
    if (!panel || panel == this || rect().isEmpty() || panel->testAttribute(Qt::WA_TranslucentBackground))
        return;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    // The rounded path is flattened to an integer polygon, so the mask's corners are stepped
    // rather than antialiased.
    panel->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace lumora
