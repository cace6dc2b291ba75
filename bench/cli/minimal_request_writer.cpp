// SPDX-License-Identifier: MIT
// The peer that lumora-edit's start → request on disk is measured against: the least a Qt
// program does for the same write. It reads the file, encodes a request of the same fields as
// JSON and puts it into the queue folder under a hidden name, then renames it into place (no
// disk sync, as the tool does), and exits.
// Usage: minimal_request_writer FILE QUEUE_FOLDER
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    QFile input(arguments.at(1));
    if (!input.open(QIODevice::ReadOnly))
        return 1;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QJsonObject request{
        {QStringLiteral("id"), id},
        {QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("cwd"), QDir::currentPath()},
        {QStringLiteral("initialText"), QString::fromUtf8(input.readAll())},
        {QStringLiteral("filePath"), QFileInfo(input).absoluteFilePath()},
        {QStringLiteral("sourceApplicationPID"), qint64(::getppid())},
    };
    const QDir queue(arguments.at(2));
    const QString target = queue.filePath(id + QStringLiteral(".json"));
    const QString temporary = queue.filePath(QStringLiteral(".") + id + QStringLiteral(".json.tmp"));
    QFile output(temporary);
    if (!output.open(QIODevice::WriteOnly) || output.write(QJsonDocument(request).toJson(QJsonDocument::Compact)) < 0)
        return 1;
    output.close();
    return QFile::rename(temporary, target) ? 0 : 1;
}
