// SPDX-License-Identifier: MIT
// The peer of the window timings: the least a Qt program does to put a window on screen. It
// shows one empty window (WM_CLASS instance "bench_window") and runs until it is terminated.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(480, 320);
    window.show();
    return QApplication::exec();
}
