// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

class QWidget;

namespace lumora {

class WindowFocus;

// Regular: the application's windows show in the taskbar; accessory: the application lives in
// its tray icon only and keeps its windows out of the taskbar.
enum class ActivationPolicy { Regular, Accessory };

// Brings the application's windows to the front, switching to the regular policy while windows
// are shown, and back to accessory once no usable window remains. Main thread only.
class WindowActivationCoordinator final {
public:
    WindowActivationCoordinator() = delete;

    // The window manager access used for raising and the taskbar hint; the application
    // installs it at start. Without one, only Qt's own raise and activate are used.
    static void setWindowFocus(WindowFocus *focus);

    static ActivationPolicy activationPolicy();
    static void setActivationPolicy(ActivationPolicy policy);

    // Pushes the window to the front now, on the next turn of the event loop and 50 ms later
    // (window managers and Qt settle a newly mapped window in between), then every 100 ms
    // while it is not yet active, for a second at most; and watches it so that the accessory
    // policy returns when it closes. Does nothing for no window.
    static void activate(QWidget *window);

    // Back to accessory unless a window is visible, not minimized and able to take focus.
    static void restoreAccessoryPolicyIfNeeded();

    // The visible windows that went through activate(), most recently activated first: the
    // front-to-back order of the application's own windows as far as it knows it.
    static QList<QWidget *> recentlyActivatedWindows();

    // How many windows are watched for closing (one observation per window).
    static int closeObserverCount();
};

} // namespace lumora
