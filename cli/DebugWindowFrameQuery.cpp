// SPDX-License-Identifier: MIT
#include "cli/DebugWindowFrameQuery.h"

#include "cli/CLIError.h"
#include "cli/LaunchApp.h"
#include "lumora/AppConstants.h"
#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/bus/SessionBus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace lumora::DebugWindowFrameQuery {

namespace {

// Reposting lets an application that was not yet listening when an earlier post went out still get
// the question.
constexpr auto repostInterval = std::chrono::milliseconds(350);
constexpr unsigned long checkIntervalMilliseconds = 100;

// The file is removed whether decoding succeeds or throws, and the original error is rethrown
// unchanged.
DebugWindowFrameResponse readAndRemove(const QString &responsePath)
{
    try {
        const DebugWindowFrameResponse response = DebugWindowFrameResponse::fromJsonBytes(readWholeFile(responsePath));
        QFile::remove(responsePath);
        return response;
    } catch (...) {
        QFile::remove(responsePath);
        throw;
    }
}

} // namespace

// A new UUID per run keeps concurrent queries from reading each other's answers.
QString makeResponsePath()
{
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("lumora-window-frame-") + uuidText(QUuid::createUuid()) + QStringLiteral(".json"));
}

DebugWindowFrameResponse waitForResponse(DebugWindowTarget target, const QString &responsePath,
                                         std::chrono::milliseconds timeout,
                                         DistributedNotificationCenter &notifications)
{
    // Posts happen only at the 100 ms looks, so with a 1000 ms timeout they go out at about 0, 400
    // and 800 ms. The loop can overrun the timeout by up to one sleep.
    const QDeadlineTimer deadline(timeout);
    QDeadlineTimer nextPost(0); // already due
    const QMap<QString, QString> question{{DebugWindowRequestKeys::target, rawValue(target)},
                                          {DebugWindowRequestKeys::responsePath, responsePath}};
    while (!deadline.hasExpired()) {
        // The answer file is looked for before any repost, so an answer that has arrived ends the
        // loop without another question.
        if (QFile::exists(responsePath))
            return readAndRemove(responsePath);
        if (nextPost.hasExpired()) {
            notifications.post(AppConstants::debugWindowRequestNotificationName, QString(), question);
            nextPost.setRemainingTime(repostInterval);
        }
        QThread::msleep(checkIntervalMilliseconds);
    }
    // An answer that came after the last look is not left for nobody to read.
    QFile::remove(responsePath);
    throw CLIError::debugResponseTimedOut();
}

QByteArray run(DebugWindowTarget target)
{
    const QDBusConnection bus = SessionBus::connection();
    // launchAppIfNeeded does not wait for a started application to come up on the bus; the
    // reposting in waitForResponse covers that gap.
    launchAppIfNeeded(bus);
    const QString responsePath = makeResponsePath();
    // Clears any file already at that path, so that only an answer written for this question is
    // read.
    QFile::remove(responsePath);
    DistributedNotificationCenter notifications(bus);
    const DebugWindowFrameResponse response =
        waitForResponse(target, responsePath, debugWindowAnswerTimeout, notifications);
    // A newline follows the single JSON object so that the printed answer ends its line.
    return response.toJsonBytes() + '\n';
}

} // namespace lumora::DebugWindowFrameQuery
