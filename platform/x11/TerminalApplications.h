// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace lumora::TerminalApplications {

// The WM_CLASS classes of the X11 terminal emulators, the one list that says "this window is
// a terminal" wherever the application asks.
inline const QStringList windowClasses = {
    QStringLiteral("XTerm"),
    QStringLiteral("UXTerm"),
    QStringLiteral("Gnome-terminal"),
    QStringLiteral("gnome-terminal"),
    QStringLiteral("org.gnome.Console"),
    QStringLiteral("kgx"),
    QStringLiteral("konsole"),
    QStringLiteral("kitty"),
    QStringLiteral("Alacritty"),
    QStringLiteral("Xfce4-terminal"),
    QStringLiteral("foot"),
    QStringLiteral("footclient"),
    QStringLiteral("Tilix"),
    QStringLiteral("org.wezfurlong.wezterm"),
    QStringLiteral("URxvt"),
    QStringLiteral("Terminator"),
    QStringLiteral("Mate-terminal"),
    QStringLiteral("Lxterminal"),
    QStringLiteral("Terminology"),
    QStringLiteral("st-256color"),
    QStringLiteral("Ghostty"),
    QStringLiteral("com.mitchellh.ghostty"),
};

inline bool isTerminal(const QString &windowClass)
{
    return windowClasses.contains(windowClass, Qt::CaseInsensitive);
}

} // namespace lumora::TerminalApplications
