// SPDX-License-Identifier: MIT
#include "composer/WindowMoveSpacerView.h"

#include <QMouseEvent>

namespace lumora {

WindowMoveSpacerView::WindowMoveSpacerView(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WindowMoveSpacerView::mousePressEvent(QMouseEvent *event)
{
    // An ignored press travels on to the parents, ending at the background view.
    event->ignore();
}

} // namespace lumora
