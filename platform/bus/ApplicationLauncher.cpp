// SPDX-License-Identifier: MIT
#include "platform/bus/ApplicationLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace lumora {

namespace {

bool isExecutableFile(const QFileInfo &info)
{
    return info.isFile() && info.isExecutable();
}

QString checkedExecutable(const QString &path, const QString &origin)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw LaunchError(QStringLiteral("Could not start Lumora: “%1” (%2) does not exist.").arg(path, origin));
    if (!isExecutableFile(info))
        throw LaunchError(
            QStringLiteral("Could not start Lumora: “%1” (%2) is not an executable file.").arg(path, origin));
    return info.absoluteFilePath();
}

} // namespace

QString ApplicationLauncher::locate(const QProcessEnvironment &environment, const QString &ownDirectory)
{
    const QString configured = environment.value(pathVariable);
    if (!configured.isEmpty())
        return checkedExecutable(configured, QStringLiteral("from %1").arg(pathVariable));

    const QFileInfo beside(QDir(ownDirectory).filePath(executableName));
    if (isExecutableFile(beside))
        return beside.absoluteFilePath();

    const QStringList searchPath = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString onPath = QStandardPaths::findExecutable(executableName, searchPath);
    if (!onPath.isEmpty())
        return onPath;

    throw LaunchError(QStringLiteral("Could not start Lumora: no “%1” beside “%2” or on PATH. "
                                     "Set %3 to the application's executable.")
                          .arg(executableName, QDir::toNativeSeparators(ownDirectory), pathVariable));
}

qint64 ApplicationLauncher::startDetached(const QString &executable)
{
    QProcess process;
    process.setProgram(executable);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw LaunchError(QStringLiteral("Could not start Lumora from “%1”: %2.").arg(executable, process.errorString()));
    return pid;
}

} // namespace lumora
