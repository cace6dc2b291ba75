// SPDX-License-Identifier: MIT
#include "composer/AttachmentStripView.h"

#include "composer/AttachmentPillView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace lumora {

namespace {

// The distance between the bottoms of two rows: 22 + 6 = 28 px.
constexpr int rowAdvance = AttachmentStripView::pillHeight + AttachmentStripView::verticalSpacing;

} // namespace

AttachmentStripView::AttachmentStripView(QWidget *parent) : FileDropView(parent)
{
    // Any files: refusing folders is the owner's business, after the drop.
    canAcceptFileDrop = [] { return true; };
}

void AttachmentStripView::setShowsDropPlaceholder(bool shows)
{
    m_showsDropPlaceholder = shows;
    update();
}

void AttachmentStripView::setPlaceholderText(const QString &text)
{
    m_placeholderText = text;
    update();
}

void AttachmentStripView::setHighlightedPlaceholderText(const QString &text)
{
    m_highlightedPlaceholderText = text;
    update();
}

QList<AttachmentStripView::PillFrame> AttachmentStripView::flow(int width) const
{
    // Widths below 120 are treated as 120, so at a very small width pills run past the edge
    // instead of shrinking to nothing.
    const int available = std::max(width, minAvailableWidth);
    const int widest = std::min(available, maxPillWidth);
    const QFontMetricsF metrics(AttachmentPillView::titleFont(font()));
    QList<PillFrame> frames;
    int x = 0;
    int y = 0;
    for (const AttachmentPillView *pill : m_pillViews) {
        const int titleWidth = int(std::ceil(metrics.horizontalAdvance(pill->title())));
        // A title 40 px wide gives 40 + 30 = 70, raised to 86; one 250 px wide gives 280, cut to
        // 220 (or to the available width if smaller), and the pill then elides the title.
        const int w = std::min(std::max(titleWidth + pillChromeWidth, minPillWidth), widest);
        // Only a pill that is not first in its row wraps, so no row is ever left empty. With 300
        // px available and pills of 86 and 220: the first sits at x = 0, x becomes 92, and 92 +
        // 220 > 300 sends the second to y = 28.
        if (x > 0 && x + w > available) {
            y += rowAdvance;
            x = 0;
        }
        frames.append({x, y, w});
        x += w + horizontalSpacing;
    }
    return frames;
}

int AttachmentStripView::measuredHeight(int width) const
{
    // With attachments but no pills yet (rebuildPills not called), one row's height is reported;
    // otherwise the last row's offset plus a pill, e.g. two rows give 28 + 22 = 50.
    if (attachments.isEmpty())
        return m_showsDropPlaceholder ? placeholderHeight : 0;
    if (m_pillViews.isEmpty())
        return pillHeight;
    return flow(width).constLast().y + pillHeight;
}

void AttachmentStripView::layoutPills(int width)
{
    if (m_pillViews.isEmpty())
        return;
    const QList<PillFrame> frames = flow(width);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const PillFrame &frame = frames[i];
        // Rows are counted upwards from the bottom edge; Qt counts y downwards from the top.
        const int top = height() - frame.y - pillHeight;
        // Frames come out in m_pillViews order, so the same index addresses the frame and its
        // pill.
        m_pillViews[i]->setGeometry(frame.x, top, frame.width, pillHeight);
    }
}

void AttachmentStripView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Positions depend on the width, which decides wrapping, and on the height, which anchors rows
    // to the bottom, so every resize lays out again.
    layoutPills(width());
}

void AttachmentStripView::rebuildPills()
{
    for (AttachmentPillView *pill : std::as_const(m_pillViews)) {
        // Hidden at once, since deleteLater leaves the pill on screen until the event loop gets
        // back to it.
        pill->hide();
        pill->deleteLater(); // a pill may be removed from inside its own button's click
    }
    m_pillViews.clear();
    // The pills hold the removal callback; the weak pointer keeps it from reaching a strip that no
    // longer exists.
    QPointer<AttachmentStripView> self(this);
    for (const ScratchAttachment &attachment : std::as_const(attachments)) {
        auto *pill = new AttachmentPillView(
            attachment,
            [self](const QUuid &id) {
            if (self && self->onRemoveAttachment)
                self->onRemoveAttachment(id);
            },
            this);
        pill->show();
        m_pillViews.append(pill);
    }
    layoutPills(width());
    // The row count, and with it heightForWidth, may have changed.
    updateGeometry();
    update();
}

void AttachmentStripView::paintEvent(QPaintEvent *)
{
    // Only the empty drop zone is painted here; pills paint themselves.
    if (!attachments.isEmpty() || !m_showsDropPlaceholder)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half-pixel inset so the 1 px dashed stroke falls on whole pixels and is not clipped at the
    // edges.
    const QRectF zone = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(zone, 9, 9);

    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto withAlpha = [](QColor color, qreal alpha) {
        color.setAlphaF(float(alpha));
        return color;
    };
    // Highlighted: accent stroke at 70%, fill at 12%, text in full accent; otherwise the
    // placeholder colour at 50% and 5%, with window text at 58%.
    const QColor stroke = isDropTargetHighlighted() ? withAlpha(accent, 0.7) : withAlpha(secondary, 0.5);
    const QColor fill = isDropTargetHighlighted() ? withAlpha(accent, 0.12) : withAlpha(secondary, 0.05);
    const QColor text = isDropTargetHighlighted() ? accent : withAlpha(palette().color(QPalette::WindowText), 0.58);

    painter.fillPath(path, fill);
    QPen pen(stroke, 1);
    pen.setDashPattern({4, 4});
    painter.strokePath(path, pen);

    QFont hintFont = font();
    // Same size and weight as the pill titles.
    hintFont.setPointSizeF(11 * 0.75);
    hintFont.setWeight(QFont::Medium);
    painter.setFont(hintFont);
    painter.setPen(text);
    painter.drawText(zone, Qt::AlignCenter,
                     isDropTargetHighlighted() ? m_highlightedPlaceholderText : m_placeholderText);
}

} // namespace lumora
