// SPDX-License-Identifier: MIT
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <functional>
#include <optional>

class QWidget;

namespace lumora {

// Where the application's own windows open. A window's frame (title bar and borders) is the
// window manager's and is known only once the window manager has framed the window, after it
// was shown: until then the frame of a window framed earlier stands in for it.
class WindowPlacement final : public QObject {
    Q_OBJECT
public:
    // Calls `framed` once, when the window manager has framed the window after it was first
    // shown (never without a window manager). Belongs to the window.
    WindowPlacement(QWidget *window, std::function<void()> framed);

    // The screen area for the window: its screen's, else the primary screen's, less panels.
    static std::optional<QRect> visibleFrame(const QWidget *window);
    // The window's frame margins; before it is framed, those last measured on another window.
    static QMargins frameMargins(const QWidget *window);
    // Moves the window, of that content size, so that its frame is centred in the area,
    // inside it where it fits (the top-left corner stays inside when it does not).
    static void centre(QWidget *window, const QRect &area, QSize contentSize);
    // Centres the window when it is shown and again once it is framed: a saved frame, where
    // the window has one, is restored instead.
    static void centreOnFirstShow(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void checkFramed();

    static constexpr int maximumLooks = 100; // 5 s
    QWidget *m_window;
    std::function<void()> m_framed;
    QTimer m_poll;
    int m_looks = 0;
    bool m_done = false;
};

} // namespace lumora
