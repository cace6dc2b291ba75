// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/WindowFocus.h"

#include <memory>

namespace lumora {

// EWMH over xcb: _NET_ACTIVE_WINDOW requests (as a pager, so that focus-stealing prevention
// lets them through), _NET_CLIENT_LIST_STACKING, _NET_WM_PID, WM_CLASS and _NET_WM_STATE.
// Without a window manager it raises and focuses directly.
class X11WindowFocus final : public WindowFocus {
public:
    // Nothing when the application does not run on an X display.
    static std::unique_ptr<X11WindowFocus> open();
    ~X11WindowFocus() override;

    void activateWindow(QWindow *window) override;
    bool activateProcess(qint64 pid) override;
    bool activateApplication(const QString &windowClass, qint64 excludedPid) override;
    void setSkipTaskbar(QWindow *window, bool skip) override;
    std::optional<Owner> topmostTerminal() override;

private:
    struct Connection;
    explicit X11WindowFocus(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> m_connection;
};

} // namespace lumora
