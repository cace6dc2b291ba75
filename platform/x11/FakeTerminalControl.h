// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/TerminalControl.h"

#include <QList>
#include <QMap>
#include <QSet>

#include <functional>

namespace lumora {

// A desktop of windows kept in memory. A raise focuses the window when `raiseFocuses` is
// set; `onKey` runs after each key is recorded (a test plays the terminal there: fetch the
// selection, move the focus...).
class FakeTerminalControl final : public TerminalControl {
public:
    struct Window {
        qint32 pid = 0;
        std::optional<QString> title;
    };

    bool canSendKeys() override { return trusted; }
    std::optional<FrontmostApplication> frontmostApplication() override
    {
        if (frontmost)
            return frontmost;
        if (!focused || !windows.contains(*focused))
            return std::nullopt;
        return FrontmostApplication{windowClass, windows.value(*focused).pid};
    }
    bool isProcessRunning(qint32 pid) override { return runningProcesses.contains(pid); }
    std::optional<WindowId> focusedWindow(qint32 pid) override
    {
        if (focused && windows.contains(*focused) && windows.value(*focused).pid == pid)
            return focused;
        return std::nullopt;
    }
    std::optional<QString> windowTitle(WindowId window) override
    {
        return windows.contains(window) ? windows.value(window).title : std::nullopt;
    }
    void raiseWindow(WindowId window) override
    {
        raised.append(window);
        if (raiseFocuses)
            focused = window;
    }
    bool modifiersHeld() override { return heldModifiers; }
    bool sendKey(Key key) override
    {
        if (!keyboardHasKeys)
            return false;
        keys.append(key);
        if (onKey)
            onKey(key);
        return true;
    }

    bool sameClient(WindowId first, WindowId second) override
    {
        return windows.contains(first) && windows.contains(second)
            && windows.value(first).pid == windows.value(second).pid;
    }

    // Plays a client that fetches the pasted text through its window.
    void requestSelectionContents(WindowId requestor) { Q_EMIT selectionContentsRequested(requestor); }

    // Adds a window of a running process.
    WindowId addWindow(qint32 pid, std::optional<QString> title)
    {
        const WindowId id = nextWindow++;
        windows.insert(id, Window{pid, std::move(title)});
        runningProcesses.insert(pid);
        return id;
    }

    bool trusted = true;
    bool raiseFocuses = true;
    bool keyboardHasKeys = true;
    bool heldModifiers = false;
    // The class of the focused window's application; `frontmost`, when set, answers instead
    // (an application in front whose window has no focus, say).
    std::optional<QString> windowClass = QStringLiteral("XTerm");
    std::optional<FrontmostApplication> frontmost;
    QMap<WindowId, Window> windows;
    QSet<qint32> runningProcesses;
    std::optional<WindowId> focused;
    QList<WindowId> raised;
    QList<Key> keys;
    std::function<void(Key)> onKey;

private:
    WindowId nextWindow = 0x100001;
};

} // namespace lumora
