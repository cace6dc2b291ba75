// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/OnScreenWindowList.h"

#include <memory>

namespace lumora {

// The on-screen windows as the window manager lists them on the X display that Qt uses.
class X11OnScreenWindowList final : public OnScreenWindowList {
public:
    // Nothing when Qt runs on no X display (offscreen, Wayland).
    static std::unique_ptr<X11OnScreenWindowList> open();
    ~X11OnScreenWindowList() override;

    QList<OnScreenWindow> windows() const override;

private:
    struct Connection;
    explicit X11OnScreenWindowList(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> m_connection;
};

} // namespace lumora
