// SPDX-License-Identifier: MIT
#include "shell/QuickTaskMenuItemView.h"

#include "shell/QuickTaskInlineButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>

namespace lumora {

namespace {

constexpr int leadingInset = 24;
constexpr int trailingInset = 10;
constexpr int verticalInset = 6;
constexpr int textWidth = QuickTaskMenuItemView::rowWidth - leadingInset - trailingInset;
// Sizes are given in pixels at 96 dpi; Qt point sizes are 3/4 of that.
constexpr qreal pixelsToPoints = 0.75;

// The text broken at word boundaries into at most `maxLines` lines of the width; the last
// line ends in an ellipsis when text is left over.
QString wrappedText(const QString &text, const QFont &font, int width, int maxLines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString QuickTaskMenuItemView::elidedDetail(const QString &detail, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(detail) <= width)
        return detail;
    // The folder comes last; what identifies it is its end, so it loses its beginning, and
    // the status and age before it stay whole.
    static const QString separator = QStringLiteral(" \u00B7 ");
    const qsizetype split = detail.lastIndexOf(separator);
    const QString folder = split < 0 ? QString() : detail.mid(split + separator.size());
    if (folder.startsWith(QLatin1Char('/')) || folder.startsWith(QLatin1Char('~'))) {
        const QString head = detail.left(split + separator.size());
        const int room = width - metrics.horizontalAdvance(head);
        if (room > metrics.horizontalAdvance(QStringLiteral("\u2026/x")))
            return head + metrics.elidedText(folder, Qt::ElideLeft, room);
    }
    return metrics.elidedText(detail, Qt::ElideRight, width);
}

QuickTaskMenuItemView::QuickTaskMenuItemView(const QString &title, const QString &detail,
                                             const QList<QuickTaskInlineAction> &actions,
                                             std::function<void()> onPrimaryAction, QWidget *parent)
    : QWidget(parent), m_titleField(new QLabel(this)), m_detailField(new QLabel(this)), m_buttonStack(new QHBoxLayout),
      m_onPrimaryAction(std::move(onPrimaryAction)), m_title(title), m_detail(detail)
{
    QFont titleFont = font();
    titleFont.setPointSizeF(12.5 * pixelsToPoints);
    titleFont.setWeight(QFont::DemiBold);
    m_titleField->setFont(titleFont);
    m_titleField->setTextFormat(Qt::PlainText);
    QFont detailFont = font();
    detailFont.setPointSizeF(10.5 * pixelsToPoints);
    m_detailField->setFont(detailFont);
    m_detailField->setTextFormat(Qt::PlainText);

    auto *textStack = new QVBoxLayout(this);
    textStack->setContentsMargins(leadingInset, verticalInset, trailingInset, verticalInset);
    textStack->setSpacing(2);
    textStack->addWidget(m_titleField);
    textStack->addWidget(m_detailField);
    textStack->addSpacing(5 - 2);
    m_buttonStack->setSpacing(6);
    m_buttonStack->setContentsMargins(0, 0, 0, 0);
    for (const QuickTaskInlineAction &action : actions)
        m_buttonStack->addWidget(new QuickTaskInlineButton(action.title, action.dismissesMenu, action.handler, this));
    m_buttonStack->addStretch(1);
    textStack->addLayout(m_buttonStack);

    setAttribute(Qt::WA_Hover);

    resize(rowWidth, minimumHeight);
    applyTexts();
    recomputeHeight();
    updateAppearance();
}

void QuickTaskMenuItemView::update(const QString &title, const QString &detail)
{
    m_title = title;
    m_detail = detail;
    applyTexts();
    recomputeHeight();
}

QSize QuickTaskMenuItemView::sizeHint() const
{
    return {rowWidth, m_preferredHeight};
}

void QuickTaskMenuItemView::applyTexts()
{
    m_titleField->setText(wrappedText(m_title, m_titleField->font(), textWidth, 2));
    m_detailField->setText(elidedDetail(m_detail, m_detailField->font(), textWidth));
    m_detailField->setToolTip(m_detail);
}

void QuickTaskMenuItemView::recomputeHeight()
{
    layout()->activate();
    const int fitting = layout()->sizeHint().height();
    m_preferredHeight = std::max(minimumHeight, fitting);
    // As wide as the menu when another item (a shortcut beside "Quick Tasks") widens it, so
    // that the highlight spans the menu as a plain item's does.
    setMinimumWidth(rowWidth);
    setFixedHeight(m_preferredHeight);
    resize(std::max(width(), rowWidth), m_preferredHeight);
    updateGeometry();
}

QMenu *QuickTaskMenuItemView::enclosingMenu() const
{
    return qobject_cast<QMenu *>(parentWidget());
}

QAction *QuickTaskMenuItemView::enclosingAction() const
{
    QMenu *menu = enclosingMenu();
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions()) {
        const auto *item = qobject_cast<QWidgetAction *>(action);
        if (item && item->defaultWidget() == this)
            return action;
    }
    return nullptr;
}

bool QuickTaskMenuItemView::readMenuHighlight() const
{
    QMenu *menu = enclosingMenu();
    return menu && menu->activeAction() && menu->activeAction() == enclosingAction();
}

void QuickTaskMenuItemView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // The menu does not see the pointer over a row's own widget: make the row its active item,
    // as moving over a plain item does, so that the highlight follows the pointer.
    if (QMenu *menu = enclosingMenu(); menu && enclosingAction())
        menu->setActiveAction(enclosingAction());
}

void QuickTaskMenuItemView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Onto a separator or out of the menu, the menu's active item changes without a hover
    // signal; look once the menu has taken the pointer's move.
    QTimer::singleShot(0, this, [this] { setMenuItemHighlighted(readMenuHighlight()); });
}

void QuickTaskMenuItemView::setMenuItemHighlighted(bool highlighted)
{
    if (highlighted == m_isMenuItemHighlighted)
        return;
    m_isMenuItemHighlighted = highlighted;
    updateAppearance();
    QWidget::update();
}

void QuickTaskMenuItemView::updateAppearance()
{
    const QPalette base = palette();
    const QColor titleColor =
        m_isMenuItemHighlighted ? base.color(QPalette::HighlightedText) : base.color(QPalette::WindowText);
    const QColor detailColor =
        m_isMenuItemHighlighted ? base.color(QPalette::HighlightedText) : base.color(QPalette::PlaceholderText);
    QPalette titlePalette = m_titleField->palette();
    titlePalette.setColor(QPalette::WindowText, titleColor);
    m_titleField->setPalette(titlePalette);
    QPalette detailPalette = m_detailField->palette();
    detailPalette.setColor(QPalette::WindowText, detailColor);
    m_detailField->setPalette(detailPalette);
}

void QuickTaskMenuItemView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The menu gives a custom row no highlight of its own: the row follows the item the menu
    // reports as hovered (by the pointer or the arrow keys).
    if (QMenu *menu = enclosingMenu())
        connect(menu, &QMenu::hovered, this, &QuickTaskMenuItemView::menuItemHovered, Qt::UniqueConnection);
    setMenuItemHighlighted(readMenuHighlight());
}

void QuickTaskMenuItemView::menuItemHovered(QAction *action)
{
    setMenuItemHighlighted(action && action == enclosingAction());
}

void QuickTaskMenuItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_isMenuItemHighlighted)
        painter.fillRect(rect(), palette().color(QPalette::Highlight));
    // The accent bar at the left edge.
    const QRectF bar = QRectF(12, 6, 6, std::max(0, height() - 12)).intersected(QRectF(rect()).adjusted(0, 6, 0, -6));
    if (!bar.isEmpty()) {
        QColor color = m_isMenuItemHighlighted ? palette().color(QPalette::HighlightedText)
                                               : palette().color(QPalette::WindowText);
        color.setAlphaF(m_isMenuItemHighlighted ? 0.78f : 0.18f);
        QPainterPath path;
        path.addRoundedRect(bar, 1.5, 1.5);
        painter.fillPath(path, color);
    }
}

void QuickTaskMenuItemView::mouseReleaseEvent(QMouseEvent *event)
{
    QMenu *menu = enclosingMenu();
    if (m_onPrimaryAction && menu && event->button() == Qt::LeftButton) {
        event->accept();
        menu->close();
        m_onPrimaryAction();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace lumora
