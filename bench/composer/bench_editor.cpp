// SPDX-License-Identifier: MIT
// The peer of the big-request answer time: the least a Qt editor does with the same file. It
// shows the file's text in a QPlainTextEdit (WM_CLASS instance "bench_editor"); Ctrl+Return
// writes the text back over the file (QSaveFile: a temporary file, flushed to disk, renamed)
// and ends the program. Usage: bench_editor FILE
#include <QApplication>
#include <QFile>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QShortcut>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: bench_editor FILE\n", stderr);
        return 2;
    }
    const QString path = QFile::decodeName(argv[1]);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QPlainTextEdit editor;
    editor.setPlainText(QString::fromUtf8(file.readAll()));
    file.close();
    editor.resize(640, 480);
    QShortcut save(QKeySequence(Qt::ControlModifier | Qt::Key_Return), &editor);
    QObject::connect(&save, &QShortcut::activated, [&] {
        QSaveFile out(path);
        const bool written =
            out.open(QIODevice::WriteOnly) && out.write(editor.toPlainText().toUtf8()) >= 0 && out.commit();
        QApplication::exit(written ? 0 : 1);
    });
    editor.show();
    return QApplication::exec();
}
