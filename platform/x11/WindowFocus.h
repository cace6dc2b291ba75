// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QWindow;

namespace lumora {

// Raising and focusing windows through the window manager, ours and other applications'
// (handing the focus back to the terminal that asked for an edit), and the taskbar hint that
// stands for the accessory/regular activation policy.
class WindowFocus {
public:
    virtual ~WindowFocus() = default;

    // Raises and focuses one of the application's own top-level windows.
    virtual void activateWindow(QWindow *window) = 0;
    // Raises and focuses the topmost window of the process; false when it has none (a process
    // without windows is, for the desktop, no running application).
    virtual bool activateProcess(qint64 pid) = 0;
    // The same for the topmost window whose WM_CLASS class is `windowClass` and whose process
    // is not `excludedPid`.
    virtual bool activateApplication(const QString &windowClass, qint64 excludedPid) = 0;
    // Whether the window stays out of the taskbar and pager.
    virtual void setSkipTaskbar(QWindow *window, bool skip) = 0;

    // The application of the topmost terminal window (TerminalApplications), if any.
    struct Owner {
        QString windowClass;
        std::optional<qint64> pid;
        bool operator==(const Owner &) const = default;
    };
    virtual std::optional<Owner> topmostTerminal() = 0;

    // The X11 implementation on a real X display, else one that does nothing.
    static std::unique_ptr<WindowFocus> create();

protected:
    WindowFocus() = default;
    WindowFocus(const WindowFocus &) = delete;
    WindowFocus &operator=(const WindowFocus &) = delete;
};

} // namespace lumora
