// SPDX-License-Identifier: MIT
#include "windows/ScrollingListPage.h"

#include "windows/WindowFrameMemory.h"
#include "windows/WindowPlacement.h"
#include "windows/WindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace lumora {

namespace {
// Room between the rows and the scroll area's right edge for the vertical scroll bar.
constexpr int scrollContentTrailingGutter = 18;
} // namespace

ScrollingListPage::ScrollingListPage(const QString &title, const QString &description, QWidget *parent)
    : QWidget(parent)
{
    auto *titleLabel = WindowStyle::label(title, 20, QFont::DemiBold);
    titleLabel->setObjectName(QStringLiteral("titleField"));
    auto *descriptionLabel = WindowStyle::wrappingLabel(description, 12);
    descriptionLabel->setObjectName(QStringLiteral("descriptionField"));

    m_listContent = new QWidget;
    m_list = new QVBoxLayout(m_listContent);
    m_list->setContentsMargins(0, 0, scrollContentTrailingGutter, 0);
    m_list->setSpacing(0);
    m_list->addStretch(1);
    m_scrollArea = new QScrollArea;
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setWidget(m_listContent);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_listContent->setAutoFillBackground(false);

    m_closeButton = new QPushButton(QStringLiteral("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAutoDefault(false);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { window()->close(); });
    m_footer = new QHBoxLayout;
    m_footer->setSpacing(12);
    m_footer->addStretch(1);
    m_footer->addWidget(m_closeButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(0);
    layout->addWidget(titleLabel);
    layout->addSpacing(6);
    layout->addWidget(descriptionLabel);
    layout->addSpacing(18);
    layout->addWidget(m_scrollArea, 1);
    layout->addSpacing(18);
    layout->addLayout(m_footer);
}

void ScrollingListPage::makeWindow(const QString &windowName, QSize size, const QString &autosaveName)
{
    setObjectName(windowName + QStringLiteral("Window"));
    setWindowTitle(WindowStyle::windowTitle(windowName));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(size);
    WindowStyle::addCloseShortcuts(this);
    auto *memory = new WindowFrameMemory(this, autosaveName);
    if (!memory->restore())
        WindowPlacement::centreOnFirstShow(this);
}

void ScrollingListPage::clearRows()
{
    // The list keeps its place through a rebuild. Hiding the row that holds the focus hands the
    // focus on down the list, and the scroll area follows it there, to the end.
    QScrollBar *scrollBar = m_scrollArea->verticalScrollBar();
    const int position = scrollBar->value();
    for (QWidget *row : rows()) {
        m_list->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    scrollBar->setValue(position);
}

void ScrollingListPage::addRow(QWidget *row)
{
    // Before the stretch that keeps the rows at the top.
    m_list->insertWidget(m_list->count() - 1, row);
    // Shown at once: left to the layout, it would show only after the list had been laid out
    // without it, which scrolls a list that has become shorter back to its top.
    if (m_listContent->isVisible())
        row->show();
}

QList<QWidget *> ScrollingListPage::rows() const
{
    QList<QWidget *> found;
    for (int i = 0; i < m_list->count(); ++i) {
        if (QWidget *widget = m_list->itemAt(i)->widget())
            found.append(widget);
    }
    return found;
}

void ScrollingListPage::scrollToTop()
{
    m_scrollArea->verticalScrollBar()->setValue(0);
}

} // namespace lumora
