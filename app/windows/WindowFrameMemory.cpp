// SPDX-License-Identifier: MIT
#include "windows/WindowFrameMemory.h"

#include "lumora/UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace lumora {

WindowFrameMemory::WindowFrameMemory(QWidget *window, const QString &autosaveName)
    : QObject(window), m_window(window), m_key(autosaveName)
{
    // Each Move or Resize restarts this single-shot timer, so the save waits until 250 ms have
    // passed since the last of them.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(250);
    connect(&m_saveTimer, &QTimer::timeout, this, &WindowFrameMemory::save);
    window->installEventFilter(this);
}

bool WindowFrameMemory::restore()
{
    const auto stored = UserDefaults::standard().string(m_key);
    if (!stored)
        return false;
    const QStringList parts = stored->split(QLatin1Char(' '));
    if (parts.size() != 4)
        return false;
    // The frame is kept only if all four parts are integers; "100 200 640 480" gives a rectangle
    // at (100, 200) that is 640 by 480.
    bool ok[4] = {};
    const QRect frame(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]), parts[3].toInt(&ok[3]));
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || frame.isEmpty())
        return false;
    // A frame on a screen that is gone is not brought back.
    if (!QGuiApplication::screenAt(frame.center()))
        return false;
    // While this is set, eventFilter starts no save for the Move and Resize events that these
    // calls deliver.
    m_restoring = true;
    // A window whose minimum and maximum sizes are equal keeps its fixed size, and only the
    // position is taken from the stored frame.
    if (m_window->minimumSize() != m_window->maximumSize())
        m_window->resize(frame.size());
    m_window->move(frame.topLeft());
    m_restoring = false;
    return true;
}

bool WindowFrameMemory::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && !m_restoring && m_window->isVisible()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        m_saveTimer.start();
    // Hiding writes a pending save at once rather than leaving it to the timer.
    if (watched == m_window && event->type() == QEvent::Hide && m_saveTimer.isActive()) {
        m_saveTimer.stop();
        save();
    }
    return QObject::eventFilter(watched, event);
}

void WindowFrameMemory::save()
{
    // These are the same pos() and size() that restore hands back to move() and resize().
    const QRect frame(m_window->pos(), m_window->size());
    UserDefaults::standard().setValue(
        m_key, QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

} // namespace lumora
