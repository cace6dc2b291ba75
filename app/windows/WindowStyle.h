// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// The text styles the auxiliary windows share, in points of the system font.
namespace lumora::WindowStyle {

enum class Tone { Primary, Secondary };

// One line, cut with an ellipsis at the end when it does not fit.
QLabel *label(const QString &text, qreal pointSize, QFont::Weight weight = QFont::Normal, Tone tone = Tone::Primary,
              QWidget *parent = nullptr);
// Wraps at word boundaries and grows as tall as its text needs.
QLabel *wrappingLabel(const QString &text, qreal pointSize, QFont::Weight weight = QFont::Normal,
                      Tone tone = Tone::Secondary, QWidget *parent = nullptr);
// A horizontal line between sections.
QFrame *separator(QWidget *parent = nullptr);
// A small push button (the size of a row's action).
QPushButton *smallButton(const QString &title, QWidget *parent = nullptr);
// The title of one of the application's windows: its display name and the window's name
// ("Lumora Errors"). When Qt appends the application's display name to every title itself,
// only the window's name, so that the name does not show twice.
QString windowTitle(const QString &windowName);
// Escape and Ctrl+W close the window, as its title bar's close button does (the tray
// application has no menu bar that would offer Close).
void addCloseShortcuts(QWidget *window);
// The application font at a point size and weight.
QFont font(qreal pointSize, QFont::Weight weight = QFont::Normal);

} // namespace lumora::WindowStyle
