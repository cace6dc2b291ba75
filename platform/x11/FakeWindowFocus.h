// SPDX-License-Identifier: MIT
#pragma once

#include "platform/x11/WindowFocus.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWindow>

namespace lumora {

// Records what the application asked of the window manager. `processesWithWindows` and
// `applications` (class → pids) say which activations succeed.
class FakeWindowFocus final : public WindowFocus {
public:
    // Records every call, a null window included (the QPointer then holds nothing), and asks Qt to
    // activate a non-null window so that a test sees the focus move.
    void activateWindow(QWindow *window) override
    {
        activatedWindows.append(window);
        if (window)
            window->requestActivate();
    }
    // Succeeds only for a pid listed in processesWithWindows; a refused pid is not recorded in
    // activatedProcesses.
    bool activateProcess(qint64 pid) override
    {
        if (!processesWithWindows.contains(pid))
            return false;
        activatedProcesses.append(pid);
        return true;
    }
    bool activateApplication(const QString &windowClass, qint64 excludedPid) override
    {
        // Takes the first pid of the class, in list order, that is not excludedPid:
        // applications["XTerm"] = {7, 9} with excludedPid 7 records 9 and returns true. An unknown
        // class gives an empty list and false.
        for (qint64 pid : applications.value(windowClass)) {
            if (pid != excludedPid) {
                activatedProcesses.append(pid);
                return true;
            }
        }
        return false;
    }
    // Keeps only the latest value asked for each window.
    void setSkipTaskbar(QWindow *window, bool skip) override { skipTaskbar[window] = skip; }
    std::optional<Owner> topmostTerminal() override { return terminal; }

    QList<QPointer<QWindow>> activatedWindows;
    QList<qint64> activatedProcesses;
    QList<qint64> processesWithWindows;
    QMap<QString, QList<qint64>> applications;
    QMap<QWindow *, bool> skipTaskbar;
    std::optional<Owner> terminal;
};

} // namespace lumora
