// SPDX-License-Identifier: MIT
// Another program on the desktop that owns the clipboard and the primary selection with
// several formats: selection-owner FORMAT=VALUE... Says "owned" once it owns both and keeps
// serving them until it is stopped.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        auto *data = new QMimeData;
        for (const QString &argument : application.arguments().mid(1)) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            data->setData(argument.left(equals), argument.mid(equals + 1).toUtf8());
        }
        QGuiApplication::clipboard()->setMimeData(data, mode);
    }
    std::puts("owned");
    std::fflush(stdout);
    return application.exec();
}
