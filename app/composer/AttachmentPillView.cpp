// SPDX-License-Identifier: MIT
#include "composer/AttachmentPillView.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace lumora {

namespace {

// The four sizes here add up to 8 + 6 + 11 + 5 = 30, the same sum as
// AttachmentStripView::pillChromeWidth, so the width the strip gives a pill leaves the title
// exactly the room measured for it.
constexpr int leadingInset = 8;
constexpr int titleToButton = 6;
constexpr int buttonSide = 11;
constexpr int trailingInset = 5;
// Half of the strip's 22 px pill height, so the rounded ends of the pill are full semicircles.
constexpr qreal cornerRadius = 11;

// The remove button's cross, drawn so that it needs no icon theme.
QIcon crossIcon(const QColor &color)
{
    // Painted at twice the size with a device pixel ratio of 2: the icon is 11×11 logical and
    // 22×22 device pixels, and stays sharp on high-density screens, while the drawing below uses
    // logical coordinates.
    QPixmap pixmap(QSize(buttonSide, buttonSide) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    // The strokes run from (3,3) to (8,8) and from (8,3) to (3,8), a 5 px cross centred in the 11
    // px square.
    const qreal inset = 3;
    painter.drawLine(QPointF(inset, inset), QPointF(buttonSide - inset, buttonSide - inset));
    painter.drawLine(QPointF(buttonSide - inset, inset), QPointF(inset, buttonSide - inset));
    return QIcon(pixmap);
}

} // namespace

QString AttachmentPillView::displayName(const ScratchAttachment &attachment)
{
    // A path that ends in a separator has an empty file name, which is why the whole path is the
    // fallback; "/tmp/report.pdf" shows as "report.pdf".
    const QString name = QFileInfo(attachment.path).fileName();
    return name.isEmpty() ? attachment.path : name;
}

QFont AttachmentPillView::titleFont(const QFont &base)
{
    QFont font = base;
    // The strip's flow() measures titles with this same function, so any change here changes how
    // pills wrap.
    font.setPointSizeF(11 * 0.75); // 11 px at 96 dpi
    font.setWeight(QFont::Medium);
    return font;
}

AttachmentPillView::AttachmentPillView(const ScratchAttachment &attachment,
                                       std::function<void(const QUuid &)> removalHandler, QWidget *parent)
    : QWidget(parent), m_attachment(attachment), m_title(displayName(attachment)), m_titleField(new QLabel(this)),
      m_removeButton(new QToolButton(this)), m_removalHandler(std::move(removalHandler))
{
    m_titleField->setFont(titleFont(font()));
    // Plain text, so a file name with markup characters is shown as it is and not rendered as rich
    // text.
    m_titleField->setTextFormat(Qt::PlainText);
    m_titleField->setToolTip(attachment.path);

    m_removeButton->setAutoRaise(true);
    m_removeButton->setFocusPolicy(Qt::NoFocus);
    // The cross takes the palette's colour once, at construction; a later palette change does not
    // recolour it.
    m_removeButton->setIcon(crossIcon(palette().color(QPalette::PlaceholderText)));
    m_removeButton->setIconSize(QSize(buttonSide, buttonSide));
    m_removeButton->setFixedSize(buttonSide, buttonSide);
    m_removeButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    m_removeButton->setAccessibleName(QStringLiteral("Remove attachment"));
    m_removeButton->setToolTip(QStringLiteral("Remove attachment"));
    connect(m_removeButton, &QToolButton::clicked, this, &AttachmentPillView::removePressed);
}

void AttachmentPillView::removePressed()
{
    // A pill built without a handler ignores clicks on its remove button.
    if (m_removalHandler)
        m_removalHandler(m_attachment.id);
}

void AttachmentPillView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContents();
}

void AttachmentPillView::layoutContents()
{
    // At width 120 and height 22: the button sits at x = 120 − 5 − 11 = 104 and y = (22 − 11) / 2
    // = 5, and the title gets 104 − 6 − 8 = 90 px.
    const int buttonX = width() - trailingInset - buttonSide;
    m_removeButton->move(buttonX, (height() - buttonSide) / 2);
    const int titleWidth = std::max(0, buttonX - titleToButton - leadingInset);
    const QFontMetrics metrics(m_titleField->font());
    m_titleField->setGeometry(leadingInset, (height() - metrics.height()) / 2, titleWidth, metrics.height());
    // The label holds only the cut text; m_title keeps the full name, so each resize elides again
    // from the original. Cutting in the middle keeps both the start and the extension visible.
    m_titleField->setText(metrics.elidedText(m_title, Qt::ElideMiddle, titleWidth));
}

void AttachmentPillView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    // The pill is 22% of the highlight colour with no border.
    fill.setAlphaF(0.22f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, fill);
}

} // namespace lumora
