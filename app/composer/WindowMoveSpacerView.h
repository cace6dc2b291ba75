// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

namespace lumora {

// A transparent stretch in the footer row. It shows the open-hand cursor and lets presses
// through to the background beneath, so the panel can be dragged by its footer too.
class WindowMoveSpacerView final : public QWidget {
    Q_OBJECT
public:
    explicit WindowMoveSpacerView(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace lumora
