// SPDX-License-Identifier: MIT
#include "shell/ApplicationShortcuts.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QWidget>

namespace lumora {

namespace {
const char *const installedProperty = "lumoraApplicationShortcuts";
} // namespace

ApplicationShortcuts::ApplicationShortcuts(std::function<void()> quit, std::function<void()> openPreferences,
                                           QObject *parent)
    : QObject(parent), m_quit(std::move(quit)), m_openPreferences(std::move(openPreferences))
{
    // Windows come and go (a composer per request): each gets the keys when it is first shown.
    qApp->installEventFilter(this);
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            addTo(window);
    }
}

ApplicationShortcuts::~ApplicationShortcuts()
{
    qApp->removeEventFilter(this);
}

bool ApplicationShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow())
            addTo(widget);
    }
    // A widget shown before it was put into its window (for a moment a window of its own)
    // gives its keys back: in the window they would make the window's own ambiguous, and
    // then neither would act.
    if (event->type() == QEvent::ParentChange && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->isWindow() && widget->property(installedProperty).toBool())
            removeFrom(widget);
    }
    return QObject::eventFilter(watched, event);
}

void ApplicationShortcuts::removeFrom(QWidget *widget)
{
    widget->setProperty(installedProperty, QVariant());
    for (QShortcut *shortcut : widget->findChildren<QShortcut *>(Qt::FindDirectChildrenOnly)) {
        if (shortcut->key() == quitKeys || shortcut->key() == preferencesKeys)
            delete shortcut;
    }
}

void ApplicationShortcuts::addTo(QWidget *window)
{
    // A menu has its own items with these keys; an alert waiting for its answer must not be
    // left by a key that asks the same question again. The tray icon's window takes no keys
    // (the window manager does not manage it: it sits inside the tray's own window).
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || window->isModal()
        || window->windowFlags().testFlag(Qt::BypassWindowManagerHint) || window->property(installedProperty).toBool())
        return;
    window->setProperty(installedProperty, true);
    // Window shortcuts, so that a control that records keys (a shortcut recorder) still
    // takes them first.
    auto *quit = new QShortcut(quitKeys, window);
    connect(quit, &QShortcut::activated, this, [this] {
        if (m_quit)
            m_quit();
    });
    auto *preferences = new QShortcut(preferencesKeys, window);
    connect(preferences, &QShortcut::activated, this, [this] {
        if (m_openPreferences)
            m_openPreferences();
    });
}

} // namespace lumora
