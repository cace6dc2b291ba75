// SPDX-License-Identifier: MIT
#pragma once

#include <QKeySequence>
#include <QObject>

#include <functional>

class QWidget;

namespace lumora {

// What a desktop application's menu bar offers by its keys, for a tray application that has
// no menu bar: Ctrl+Q quits (through the quit confirmation) and Ctrl+, opens Preferences, in
// every window of the application as it is shown (composers, Preferences, Errors, …; not in
// menus, nor in alerts that wait for an answer). Main thread.
class ApplicationShortcuts final : public QObject {
    Q_OBJECT
public:
    static inline const QKeySequence quitKeys{Qt::CTRL | Qt::Key_Q};
    static inline const QKeySequence preferencesKeys{Qt::CTRL | Qt::Key_Comma};

    ApplicationShortcuts(std::function<void()> quit, std::function<void()> openPreferences, QObject *parent = nullptr);
    ~ApplicationShortcuts() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addTo(QWidget *window);
    void removeFrom(QWidget *widget);

    std::function<void()> m_quit;
    std::function<void()> m_openPreferences;
};

} // namespace lumora
