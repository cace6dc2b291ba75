// SPDX-License-Identifier: MIT
#pragma once

#include "composer/FileDropView.h"

#include <functional>
#include <optional>

namespace lumora {

// The panel's background, under every control. A press on it moves the window (the panel
// has no title bar) and tells the controller; a press on its left or right edge starts a
// width drag, which the controller carries out. It is the panel-wide drop target for files.
class MovableBackgroundView final : public FileDropView {
    Q_OBJECT
public:
    explicit MovableBackgroundView(qreal cornerRadius, QWidget *parent = nullptr);

    std::function<void()> onBackgroundInteraction;

    // Width drags on the side edges (global pointer positions).
    std::function<void(Qt::Edge, const QPoint &)> onResizeDragBegan;
    std::function<void(const QPoint &)> onResizeDragMoved;
    std::function<void()> onResizeDragEnded;

    // How far from a side edge a press starts a width drag.
    static constexpr int resizeEdgeWidth = 5;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<Qt::Edge> resizeEdgeAt(const QPoint &position) const;

    const qreal m_cornerRadius;
    bool m_isResizing = false;
};

} // namespace lumora
