// SPDX-License-Identifier: MIT
#include "common/WindowActivationCoordinator.h"

#include "platform/x11/WindowFocus.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace lumora {

namespace {

// Shared state of the coordinator; also the event filter through which it learns that a
// watched window went away.
class CoordinatorState final : public QObject {
public:
    static CoordinatorState &instance()
    {
        static auto *state = new CoordinatorState;
        return *state;
    }

    WindowFocus *focus = nullptr;
    ActivationPolicy policy = ActivationPolicy::Accessory;
    QSet<QWidget *> closeObservers;
    QList<QPointer<QWidget>> activationOrder; // most recent first

    void registerCloseObserver(QWidget *window)
    {
        if (closeObservers.contains(window))
            return;
        closeObservers.insert(window);
        window->installEventFilter(this);
        connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A window that is closed (or otherwise taken off screen) ends its observation; the
        // policy is checked once the close has finished.
        if (event->type() == QEvent::Hide && closeObservers.contains(static_cast<QWidget *>(watched))) {
            forget(static_cast<QWidget *>(watched));
            QTimer::singleShot(0, qApp, [] { WindowActivationCoordinator::restoreAccessoryPolicyIfNeeded(); });
        }
        return false;
    }

private:
    void forget(QWidget *window)
    {
        if (!closeObservers.remove(window))
            return;
        window->removeEventFilter(this);
        disconnect(window, &QObject::destroyed, this, nullptr);
    }
};

bool countsAsUsable(const QWidget *window)
{
    if (!window->isVisible() || window->isMinimized())
        return false;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop)
        return false;
    // The tray icon's own window is not managed by the window manager, so it never becomes
    // the active window, like a status item.
    return !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)
        && !window->windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

void bringToFront(QWidget *window)
{
    if (WindowActivationCoordinator::activationPolicy() != ActivationPolicy::Regular)
        WindowActivationCoordinator::setActivationPolicy(ActivationPolicy::Regular);
    window->raise();
    window->activateWindow();
    if (WindowFocus *focus = CoordinatorState::instance().focus; focus && window->windowHandle())
        focus->activateWindow(window->windowHandle());
}

void bringToFrontIfVisible(const QPointer<QWidget> &window)
{
    if (window && window->isVisible())
        bringToFront(window);
}

} // namespace

void WindowActivationCoordinator::setWindowFocus(WindowFocus *focus)
{
    CoordinatorState::instance().focus = focus;
}

ActivationPolicy WindowActivationCoordinator::activationPolicy()
{
    return CoordinatorState::instance().policy;
}

void WindowActivationCoordinator::setActivationPolicy(ActivationPolicy policy)
{
    CoordinatorState &state = CoordinatorState::instance();
    state.policy = policy;
    if (!state.focus)
        return;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // Windows the window manager does not manage (the tray icon's) are in no taskbar.
        if (window->isVisible() && window->windowHandle()
            && !window->windowFlags().testFlag(Qt::BypassWindowManagerHint))
            state.focus->setSkipTaskbar(window->windowHandle(), policy == ActivationPolicy::Accessory);
    }
}

void WindowActivationCoordinator::activate(QWidget *window)
{
    if (!window)
        return;
    CoordinatorState &state = CoordinatorState::instance();
    state.registerCloseObserver(window);
    state.activationOrder.removeIf([window](const QPointer<QWidget> &entry) { return !entry || entry == window; });
    state.activationOrder.prepend(window);
    bringToFront(window);
    const QPointer<QWidget> guarded(window);
    QTimer::singleShot(0, qApp, [guarded] { bringToFrontIfVisible(guarded); });
    QTimer::singleShot(50, qApp, [guarded] { bringToFrontIfVisible(guarded); });
    // A window manager that has not finished managing a newly mapped window ignores requests
    // to activate it, and a busy one can take longer than 50 ms: keep asking, for a second at
    // most, until the window has been the active one. Once it has, the focus is the user's:
    // a window they (or a delivery into a terminal) moved to meanwhile keeps it.
    auto *retries = new QObject(window);
    auto settled = std::make_shared<bool>(false);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, retries, [guarded, settled](QWindow *focused) {
        if (guarded && focused && focused == guarded->windowHandle())
            *settled = true;
    });
    for (int delay = 150; delay <= 1050; delay += 100) {
        QTimer::singleShot(delay, retries, [guarded, settled] {
            if (guarded && !*settled && !guarded->isActiveWindow())
                bringToFrontIfVisible(guarded);
        });
    }
    QTimer::singleShot(1100, retries, &QObject::deleteLater);
}

void WindowActivationCoordinator::restoreAccessoryPolicyIfNeeded()
{
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (countsAsUsable(window))
            return;
    }
    if (activationPolicy() != ActivationPolicy::Accessory)
        setActivationPolicy(ActivationPolicy::Accessory);
}

QList<QWidget *> WindowActivationCoordinator::recentlyActivatedWindows()
{
    QList<QWidget *> windows;
    for (const QPointer<QWidget> &window : CoordinatorState::instance().activationOrder) {
        if (window && window->isVisible())
            windows.append(window);
    }
    return windows;
}

int WindowActivationCoordinator::closeObserverCount()
{
    return static_cast<int>(CoordinatorState::instance().closeObservers.size());
}

} // namespace lumora
