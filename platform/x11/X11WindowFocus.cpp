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

    std::vector<xcb_window_t> clientWindows() const { return x11->properties().stackedClients(x11->root()); }

    std::optional<qint64> pidOf(xcb_window_t window) const { return x11->properties().processId(window); }

    QString classOf(xcb_window_t window) const { return x11->properties().windowClass(window).value_or(QString()); }

    void activate(xcb_window_t window) { x11->activate(window); }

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
    return std::unique_ptr<X11WindowFocus>(
        new X11WindowFocus(std::make_unique<Connection>(Connection{std::move(x11)})));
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
