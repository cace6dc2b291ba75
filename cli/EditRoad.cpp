// SPDX-License-Identifier: MIT
#include "cli/EditRoad.h"

#include "cli/LaunchApp.h"
#include "lumora/AppConstants.h"
#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/RequestFileIO.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/x11/FrontmostApplication.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>

#include <cstdio>

namespace lumora::EditRoad {

namespace {

constexpr unsigned long pollIntervalMilliseconds = 200;

QString decodeUtf8(const QByteArray &bytes, const QString &filePath)
{
    // A byte-order mark stays part of the text instead of being dropped here unseen.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FileSystemError(QStringLiteral("Could not read “%1”: it is not UTF-8 text.").arg(filePath));
    return text;
}

QString withoutOneLineTerminator(const QString &text)
{
    if (text.endsWith(QLatin1String("\r\n")))
        return text.chopped(2);
    if (text.endsWith(QLatin1Char('\n')))
        return text.chopped(1);
    return text;
}

QStringList temporaryFolders()
{
    QStringList folders{QDir::cleanPath(QDir::tempPath()), QStringLiteral("/tmp"), QStringLiteral("/private/tmp")};
    const QString variable = qEnvironmentVariable("TMPDIR");
    if (!variable.isEmpty())
        folders.append(QDir::cleanPath(variable));
    return folders;
}

void tellWhyNothingWakesTheApplication()
{
    std::fputs("lumora-edit: no D-Bus session bus, so Lumora cannot be woken or started from here; "
               "the request waits in its queue until Lumora next looks at it.\n",
               stderr);
    std::fflush(stderr);
}

ComposerResponse waitForResponse(const QUuid &id)
{
    while (!RequestFileIO::responseExists(id))
        QThread::msleep(pollIntervalMilliseconds);
    return RequestFileIO::readResponse(id);
}

void clearQueueFiles(const QUuid &id)
{
    // The answer is already where it belongs; a leftover file is only untidy, and the
    // application retires answered requests on its own.
    try {
        RequestFileIO::retireCompletedRequestArtifacts(id);
    } catch (const std::exception &) {
    }
    try {
        RequestFileIO::removeResponse(id);
    } catch (const std::exception &) {
    }
}

} // namespace

bool isZshEditCommandLineTemporaryFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.fileName().toLower().startsWith(QLatin1String("zsh")))
        return false;
    return temporaryFolders().contains(QDir::cleanPath(info.path()));
}

ComposerRequest makeRequest(const QString &filePath)
{
    QString text = decodeUtf8(readWholeFile(filePath), filePath);
    if (isZshEditCommandLineTemporaryFile(filePath))
        text = withoutOneLineTerminator(text);

    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    const QString cwd = QDir::currentPath();
    if (!cwd.isEmpty())
        request.cwd = cwd;
    request.initialText = text;
    request.filePath = filePath;
    if (const auto frontmost = FrontmostApplication::current()) {
        request.sourceApplicationBundleIdentifier = frontmost->identifier;
        request.sourceApplicationPID = frontmost->processId;
    }
    return request;
}

void handleResponse(const ComposerResponse &response, const QString &filePath)
{
    if (response.disposition == ComposerResponse::Disposition::Submitted) {
        try {
            writeUserFile(filePath, response.updatedText.value_or(QString()).toUtf8());
        } catch (const FileSystemError &error) {
            throw FileSystemError(error.message() + QStringLiteral(" The edited text is kept in “%1”.")
                                                        .arg(FileStore::responseURL(response.id)));
        }
    }
    clearQueueFiles(response.id);
}

void run(const QString &filePath)
{
    const ComposerRequest request = makeRequest(filePath);
    RequestFileIO::writeRequest(request);

    if (launchAppIfNeeded() == ApplicationPresence::State::unknown)
        tellWhyNothingWakesTheApplication();
    DistributedNotificationCenter notifications;
    notifications.post(AppConstants::requestNotificationName, uuidText(request.id));

    handleResponse(waitForResponse(request.id), filePath);
}

} // namespace lumora::EditRoad
