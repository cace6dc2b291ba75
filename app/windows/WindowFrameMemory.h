// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

namespace lumora {

// Remembers a window's frame in the standard UserDefaults under a name ("x y width height",
// the window's position and size on screen) and puts a remembered frame back when the
// window is first shown. Watches the window; goes with it.
class WindowFrameMemory final : public QObject {
    Q_OBJECT
public:
    WindowFrameMemory(QWidget *window, const QString &autosaveName);

    // The remembered frame was applied (else the window keeps the position it was given).
    bool restore();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void save();

    QWidget *m_window;
    QString m_key;
    bool m_restoring = false;
    QTimer m_saveTimer; // a drag moves the window many times; the file is written once after it
};

} // namespace lumora
