// SPDX-License-Identifier: MIT
#include "platform/x11/X11WindowFocus.h"

#include "platform/x11/EwmhConnection.h"
#include "platform/x11/TerminalApplications.h"

#include <QWindow>

#include <optional>
#include <vector>

namespace lumora {

struct X11WindowFocus::Connection {
    std::unique_ptr<EwmhConnection> x11;

    bool hasWindowManager()
    {
        xcb_window_t check = XCB_NONE;
        return xcb_ewmh_get_supporting_wm_check_reply(
                   x11->ewmh(), xcb_ewmh_get_supporting_wm_check(x11->ewmh(), x11->root()), &check, nullptr)
            && check != XCB_NONE;
    }

    // Bottom to top, as the window manager stacks them.
    std::vector<xcb_window_t> clientWindows() const { return x11->properties().stackedClients(x11->root()); }

    std::optional<qint64> pidOf(xcb_window_t window) const { return x11->properties().processId(window); }

    QString classOf(xcb_window_t window) const { return x11->properties().windowClass(window).value_or(QString()); }

    void activate(xcb_window_t window)
    {
        xcb_connection_t *xcb = x11->xcb();
        if (hasWindowManager()) {
            // Source "pager": window managers honour it without their focus-stealing checks,
            // which would otherwise refuse a request that no user input of ours preceded.
            xcb_ewmh_request_change_active_window(x11->ewmh(), x11->screen(), window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                  XCB_CURRENT_TIME, XCB_NONE);
        } else {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(xcb, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_set_input_focus(xcb, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        }
        xcb_flush(xcb);
    }

    template <typename Match>
    bool activateTopmost(Match matches)
    {
        const std::vector<xcb_window_t> windows = clientWindows();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (matches(*it)) {
                activate(*it);
                return true;
            }
        }
        return false;
    }
};

std::unique_ptr<X11WindowFocus> X11WindowFocus::open()
{
    auto x11 = EwmhConnection::open();
    if (!x11)
        return nullptr;
    return std::unique_ptr<X11WindowFocus>(new X11WindowFocus(std::make_unique<Connection>(std::move(x11))));
}

X11WindowFocus::X11WindowFocus(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}

X11WindowFocus::~X11WindowFocus() = default;

void X11WindowFocus::activateWindow(QWindow *window)
{
    if (!window)
        return;
    window->raise();
    window->requestActivate();
    m_connection->activate(static_cast<xcb_window_t>(window->winId()));
}

bool X11WindowFocus::activateProcess(qint64 pid)
{
    return m_connection->activateTopmost([&](xcb_window_t window) { return m_connection->pidOf(window) == pid; });
}

bool X11WindowFocus::activateApplication(const QString &windowClass, qint64 excludedPid)
{
    return m_connection->activateTopmost([&](xcb_window_t window) {
        return m_connection->classOf(window) == windowClass && m_connection->pidOf(window) != excludedPid;
    });
}

void X11WindowFocus::setSkipTaskbar(QWindow *window, bool skip)
{
    if (!window || !window->isVisible())
        return;
    EwmhConnection &x11 = *m_connection->x11;
    xcb_ewmh_request_change_wm_state(x11.ewmh(), x11.screen(), static_cast<xcb_window_t>(window->winId()),
                                     skip ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                                     x11.ewmh()->_NET_WM_STATE_SKIP_TASKBAR, XCB_NONE,
                                     XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(x11.xcb());
}

std::optional<WindowFocus::Owner> X11WindowFocus::topmostTerminal()
{
    const std::vector<xcb_window_t> windows = m_connection->clientWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const QString windowClass = m_connection->classOf(*it);
        if (TerminalApplications::isTerminal(windowClass))
            return Owner{windowClass, m_connection->pidOf(*it)};
    }
    return std::nullopt;
}

namespace {

// For platforms without an X display (offscreen tests, Wayland without XWayland).
class NoWindowFocus final : public WindowFocus {
public:
    void activateWindow(QWindow *window) override
    {
        if (window) {
            window->raise();
            window->requestActivate();
        }
    }
    bool activateProcess(qint64) override { return false; }
    bool activateApplication(const QString &, qint64) override { return false; }
    void setSkipTaskbar(QWindow *, bool) override {}
    std::optional<Owner> topmostTerminal() override { return std::nullopt; }
};

} // namespace

std::unique_ptr<WindowFocus> WindowFocus::create()
{
    if (auto x11 = X11WindowFocus::open())
        return x11;
    return std::make_unique<NoWindowFocus>();
}

} // namespace lumora
