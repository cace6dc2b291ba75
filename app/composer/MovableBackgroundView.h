// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

#include <optional>

#include <functional>

class QMimeData;

namespace lumora {

// The panel's background, under every control. A press on it moves the window (the panel
// has no title bar) and tells the controller; a press on its left or right edge starts a
// width drag, which the controller carries out. It is the panel-wide drop target for files.
class MovableBackgroundView final : public QWidget {
    Q_OBJECT
public:
    explicit MovableBackgroundView(qreal cornerRadius, QWidget *parent = nullptr);

    std::function<void()> onBackgroundInteraction;
    std::function<bool()> canAcceptFileDrop;
    std::function<void(const QList<QUrl> &)> onFileUrlsDropped;
    std::function<void(bool)> onDropTargetHighlighted;

    // Width drags on the side edges (global pointer positions).
    std::function<void(Qt::Edge, const QPoint &)> onResizeDragBegan;
    std::function<void(const QPoint &)> onResizeDragMoved;
    std::function<void()> onResizeDragEnded;

    bool isDropTargetHighlighted() const { return m_isDropTargetHighlighted; }

    // How far from a side edge a press starts a width drag.
    static constexpr int resizeEdgeWidth = 5;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    std::optional<Qt::Edge> resizeEdgeAt(const QPoint &position) const;
    QList<QUrl> acceptableFiles(const QMimeData *data) const;
    void setHighlighted(bool highlighted);

    const qreal m_cornerRadius;
    bool m_isDropTargetHighlighted = false;
    bool m_isResizing = false;
};

} // namespace lumora
