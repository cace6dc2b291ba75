// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QMimeData;

namespace lumora {

// A view that takes files dropped on it: it accepts a drag that carries local files (when
// its owner can take them now), shows itself as the target while such a drag hovers, and
// reports the dropped files to its owner.
class FileDropView : public QWidget {
    Q_OBJECT
public:
    explicit FileDropView(QWidget *parent = nullptr);

    // Whether files are welcome now; when unset, none are.
    std::function<bool()> canAcceptFileDrop;
    std::function<void(const QList<QUrl> &)> onFileUrlsDropped;
    std::function<void(bool)> onDropTargetHighlighted;

    bool isDropTargetHighlighted() const { return m_isDropTargetHighlighted; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QList<QUrl> acceptableFiles(const QMimeData *data) const;
    void setHighlighted(bool highlighted);

    bool m_isDropTargetHighlighted = false;
};

} // namespace lumora
