// SPDX-License-Identifier: MIT
#include "composer/FileDropView.h"

#include "composer/FileDrops.h"

#include <QDragEnterEvent>

namespace lumora {

FileDropView::FileDropView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

QList<QUrl> FileDropView::acceptableFiles(const QMimeData *data) const
{
    // An unset canAcceptFileDrop refuses every drag, and so does one that returns false. Only
    // after both checks are the local file URLs read from the drag's data.
    if (!canAcceptFileDrop || !canAcceptFileDrop())
        return {};
    return droppedFileUrls(data);
}

void FileDropView::setHighlighted(bool highlighted)
{
    // Skipping an unchanged value keeps the owner's callback and the repaint to real changes. This
    // matters because dragMoveEvent calls this on every pointer move over the view.
    if (m_isDropTargetHighlighted == highlighted)
        return;
    m_isDropTargetHighlighted = highlighted;
    if (onDropTargetHighlighted)
        onDropTargetHighlighted(highlighted);
    update();
}

void FileDropView::dragEnterEvent(QDragEnterEvent *event)
{
    // Enter and move share one test, so a drag with files is accepted and highlighted from its
    // first event.
    dragMoveEvent(event);
}

void FileDropView::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptableFiles(event->mimeData()).isEmpty()) {
        setHighlighted(false);
        event->ignore();
        return;
    }
    setHighlighted(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileDropView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setHighlighted(false);
    event->accept();
}

void FileDropView::dropEvent(QDropEvent *event)
{
    const QList<QUrl> files = acceptableFiles(event->mimeData());
    // The highlight goes off whether or not the drop is taken, so no drop leaves the view marked
    // as a target.
    setHighlighted(false);
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Last: the owner may rebuild or close the panel in answer.
    if (onFileUrlsDropped)
        onFileUrlsDropped(files);
}

} // namespace lumora
