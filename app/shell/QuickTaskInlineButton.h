// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

#include <functional>

namespace lumora {

// A small push button inside a quick-task row. When it dismisses the menu, the menu that
// holds the row closes before the handler runs.
class QuickTaskInlineButton final : public QPushButton {
    Q_OBJECT
public:
    QuickTaskInlineButton(const QString &title, bool dismissesMenu, std::function<void()> actionHandler,
                          QWidget *parent = nullptr);

    bool dismissesMenu() const { return m_dismissesMenu; }
    void pressed();

private:
    bool m_dismissesMenu;
    std::function<void()> m_actionHandler;
};

} // namespace lumora
