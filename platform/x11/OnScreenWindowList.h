// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QRect>

#include <memory>
#include <optional>

namespace lumora {

// A top-level window that is on screen now.
struct OnScreenWindow {
    // Stacking level: 0 for ordinary application windows and dialogs, above 0 for windows
    // kept above them (utility panels, "always on top", docks), below 0 for those kept below.
    static constexpr int normalLayer = 0;

    std::optional<qint32> processId; // _NET_WM_PID; missing when the client sets none
    int layer = normalLayer;
    QRect bounds; // in X root-window coordinates (device pixels), window-manager frame included

    bool operator==(const OnScreenWindow &) const = default;
};

// The windows on screen, for placing the application's own windows next to them.
class OnScreenWindowList {
public:
    virtual ~OnScreenWindowList() = default;

    // Front to back; minimised windows and desktop elements (the desktop window) left out.
    virtual QList<OnScreenWindow> windows() const = 0;

    // The X11 list on an X display (_NET_CLIENT_LIST_STACKING of the window manager), else a
    // list that is always empty.
    static std::unique_ptr<OnScreenWindowList> create();

protected:
    OnScreenWindowList() = default;
    OnScreenWindowList(const OnScreenWindowList &) = delete;
    OnScreenWindowList &operator=(const OnScreenWindowList &) = delete;
};

// For tests: answers the windows it is given.
class FakeOnScreenWindowList final : public OnScreenWindowList {
public:
    explicit FakeOnScreenWindowList(QList<OnScreenWindow> windows = {}) : m_windows(std::move(windows)) {}
    void setWindows(QList<OnScreenWindow> windows) { m_windows = std::move(windows); }
    QList<OnScreenWindow> windows() const override { return m_windows; }

private:
    QList<OnScreenWindow> m_windows;
};

} // namespace lumora
