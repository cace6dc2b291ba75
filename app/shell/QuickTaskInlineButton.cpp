// SPDX-License-Identifier: MIT
#include "shell/QuickTaskInlineButton.h"

#include <QMenu>

namespace lumora {

namespace {

QMenu *enclosingMenu(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<QMenu *>(w))
            return menu;
    }
    return nullptr;
}

} // namespace

QuickTaskInlineButton::QuickTaskInlineButton(const QString &title, bool dismissesMenu,
                                             std::function<void()> actionHandler, QWidget *parent)
    : QPushButton(title, parent), m_dismissesMenu(dismissesMenu), m_actionHandler(std::move(actionHandler))
{
    QFont buttonFont = font();
    buttonFont.setPointSizeF(11 * 0.75); // 11 px at 96 dpi
    buttonFont.setWeight(QFont::Medium);
    setFont(buttonFont);
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, &QuickTaskInlineButton::pressed);
}

void QuickTaskInlineButton::pressed()
{
    if (m_dismissesMenu) {
        if (QMenu *menu = enclosingMenu(this))
            menu->close();
    }
    if (m_actionHandler)
        m_actionHandler();
}

} // namespace lumora
