// SPDX-License-Identifier: MIT
#include "windows/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace lumora {

namespace {

// The margins of the last window seen framed: the window manager frames our windows alike.
QMargins &measuredMargins()
{
    static QMargins margins;
    return margins;
}

// The window manager's frame around the window, once it has drawn one. Asked of the window
// itself: the widget's own idea of its frame is refreshed later.
std::optional<QMargins> framedMargins(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    if (!handle || !handle->isVisible())
        return std::nullopt;
    const QMargins margins = handle->frameMargins();
    if (margins.isNull())
        return std::nullopt;
    return margins;
}

} // namespace

WindowPlacement::WindowPlacement(QWidget *window, std::function<void()> framed)
    : QObject(window), m_window(window), m_framed(std::move(framed))
{
    window->installEventFilter(this);
    // The frame comes with a move of the window (into the frame), which some window managers
    // send before the frame can be read: it is looked at again for a little while.
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (++m_looks > maximumLooks)
            m_poll.stop();
        else
            checkFramed();
    });
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_poll.isActive()) {
        m_looks = 0;
        m_poll.start();
        QTimer::singleShot(0, this, &WindowPlacement::checkFramed);
    }
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        checkFramed();
    return QObject::eventFilter(watched, event);
}

void WindowPlacement::checkFramed()
{
    if (m_done)
        return;
    const auto margins = framedMargins(m_window);
    if (!margins)
        return;
    m_done = true;
    measuredMargins() = *margins;
    m_poll.stop();
    m_window->removeEventFilter(this);
    if (m_framed)
        m_framed();
    deleteLater();
}

std::optional<QRect> WindowPlacement::visibleFrame(const QWidget *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

QMargins WindowPlacement::frameMargins(const QWidget *window)
{
    return framedMargins(window).value_or(measuredMargins());
}

void WindowPlacement::centre(QWidget *window, const QRect &area, QSize contentSize)
{
    const QSize frame = contentSize.grownBy(frameMargins(window));
    int x = area.center().x() + 1 - frame.width() / 2;
    x = std::max(std::min(x, area.right() + 1 - frame.width()), area.left());
    int y = area.center().y() + 1 - frame.height() / 2;
    y = std::max(std::min(y, area.bottom() + 1 - frame.height()), area.top());
    // A top-level window's position is its frame's (Qt asks the window manager for it so).
    window->move(x, y);
}

void WindowPlacement::centreOnFirstShow(QWidget *window)
{
    const auto area = visibleFrame(window);
    if (!area)
        return;
    centre(window, *area, window->size());
    // Centred again once its own frame is known: until then the frame of another window (a
    // resizable one has thicker borders) or none at all stood in for it. The frame is drawn
    // moments after the window shows, before anyone could move it.
    new WindowPlacement(window, [window] {
        if (const auto now = visibleFrame(window))
            centre(window, *now, window->size());
    });
}

} // namespace lumora
