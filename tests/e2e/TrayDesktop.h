// SPDX-License-Identifier: MIT
#pragma once

// What the whole-application tests see of the desktop: the application's visible windows
// (class "zq.lumora") and its tray icon, found and driven with xdotool (XTest).
#include "EndToEnd.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace e2e {

using EndToEnd::xdotool;

// Visible windows of the application (class "zq.lumora"), with their geometry.
struct Window {
    QString id;
    QRect geometry;
};

inline QList<Window> lumoraWindows()
{
    QList<Window> windows;
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--class"), QStringLiteral("^zq\\.lumora$")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QRect geometry;
        const QStringList lines = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QString value = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QLatin1String("X=")))
                geometry.moveLeft(value.toInt());
            else if (line.startsWith(QLatin1String("Y=")))
                geometry.moveTop(value.toInt());
            else if (line.startsWith(QLatin1String("WIDTH=")))
                geometry.setWidth(value.toInt());
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                geometry.setHeight(value.toInt());
        }
        windows.append({id, geometry});
    }
    return windows;
}

// The tray icon is the small window of ours; a menu or a composer is larger.
inline std::optional<Window> trayIcon()
{
    for (const Window &window : lumoraWindows()) {
        if (window.geometry.width() <= 64 && window.geometry.height() <= 64)
            return window;
    }
    return std::nullopt;
}

// Menus and composers: anything larger than the icon.
inline int largeWindowCount()
{
    int count = 0;
    for (const Window &window : lumoraWindows())
        count += window.geometry.width() > 64 || window.geometry.height() > 64 ? 1 : 0;
    return count;
}

} // namespace e2e
