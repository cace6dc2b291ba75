// SPDX-License-Identifier: MIT
// Stands in for the application in the tool's tests: owns "zq.lumora" on the session bus,
// observes the distributed notifications and answers through the editor queue. Configured
// by the environment, because lumora-edit starts it (through LUMORA_APP_PATH) without
// arguments:
//   LUMORA_RESPONDER_LOG    folder for what it saw: "pid", "notifications" (one line per
//                           notification: name, tab, object), "requests/<id>.json"
//   LUMORA_RESPONDER_REPLY  "cancel" (default), "silent", "submit-absent" (no text),
//                           "submit-file:<path>" (that file's UTF-8 text),
//                           "submit-suffix:<text>" (the request's text followed by <text>)
//   LUMORA_RESPONDER_FRAME  "answer" (default), "answer-after:<ms>", "answer-offscreen"
//                           (no screen rectangle), "garbage", "silent"
//   LUMORA_RESPONDER_ONCE   when set, quits after its first answer
#include "lumora/AppConstants.h"
#include <QStringDecoder>
#include "lumora/AtomicFile.h"
#include "lumora/DebugWindowFrameResponse.h"
#include "lumora/FileStore.h"
#include "lumora/RequestFileIO.h"
#include "platform/bus/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace lumora;

namespace {

QString logDirectory()
{
    return qEnvironmentVariable("LUMORA_RESPONDER_LOG");
}

void appendLog(const QString &name, const QByteArray &line)
{
    if (logDirectory().isEmpty())
        return;
    QFile file(QDir(logDirectory()).filePath(name));
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

void finishedOneAnswer()
{
    if (qEnvironmentVariableIsSet("LUMORA_RESPONDER_ONCE"))
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

std::optional<ComposerResponse> replyTo(const ComposerRequest &request)
{
    const QString mode = qEnvironmentVariable("LUMORA_RESPONDER_REPLY", QStringLiteral("cancel"));
    ComposerResponse response;
    response.id = request.id;
    response.respondedAt = QDateTime::currentDateTimeUtc();
    response.disposition = ComposerResponse::Disposition::Submitted;
    if (mode == QLatin1String("silent"))
        return std::nullopt;
    if (mode == QLatin1String("cancel")) {
        response.disposition = ComposerResponse::Disposition::Cancelled;
    } else if (mode.startsWith(QLatin1String("submit-file:"))) {
        // Decoded with a leading byte-order mark kept as text, as the tool reads files.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        response.updatedText = decoder.decode(readWholeFile(mode.mid(12)));
    } else if (mode.startsWith(QLatin1String("submit-suffix:"))) {
        response.updatedText = request.initialText + mode.mid(14);
    } // "submit-absent": no text
    return response;
}

// What the application does with the queue: answer every request not answered yet.
void processQueue()
{
    for (const QString &url : RequestFileIO::pendingRequestURLs()) {
        const ComposerRequest request = RequestFileIO::readRequest(url);
        if (RequestFileIO::responseExists(request.id))
            continue;
        if (!logDirectory().isEmpty()) {
            QDir(logDirectory()).mkpath(QStringLiteral("requests"));
            QFile::copy(url,
                        QDir(logDirectory()).filePath(QStringLiteral("requests/") + uuidText(request.id) + ".json"));
        }
        const auto response = replyTo(request);
        if (!response)
            continue;
        RequestFileIO::writeResponse(*response);
        RequestFileIO::markRequestCompleted(request.id);
        RequestFileIO::retireCompletedRequestArtifacts(request.id);
        finishedOneAnswer();
    }
}

QByteArray frameAnswer(bool onScreen)
{
    DebugWindowFrameResponse response;
    response.windowNumber = 4242;
    response.frame = {100, 200, 640, 480};
    response.contentFrame = {100, 200, 640, 452};
    if (onScreen)
        response.screenVisibleFrame = DebugWindowRect{0, 0, 1280, 776};
    return response.toJsonBytes();
}

void answerFrameQuestion(const DistributedNotification &notification)
{
    const QString mode = qEnvironmentVariable("LUMORA_RESPONDER_FRAME", QStringLiteral("answer"));
    const QString path = notification.userInfo.value(DebugWindowRequestKeys::responsePath);
    if (mode == QLatin1String("silent") || path.isEmpty()
        || notification.userInfo.value(DebugWindowRequestKeys::target) != QLatin1String("preferences"))
        return;
    auto write = [path, mode] {
        writeFileAtomically(path,
                            mode == QLatin1String("garbage")                ? QByteArray("{\"target\": \"main\"}")
                                : mode == QLatin1String("answer-offscreen") ? frameAnswer(false)
                                                                            : frameAnswer(true));
        finishedOneAnswer();
    };
    static bool scheduled = false;
    if (mode.startsWith(QLatin1String("answer-after:"))) {
        if (!scheduled)
            QTimer::singleShot(mode.mid(13).toInt(), qApp, write);
        scheduled = true;
        return;
    }
    write();
}

void handle(const DistributedNotification &notification)
{
    appendLog(QStringLiteral("notifications"), (notification.name + '\t' + notification.object).toUtf8());
    try {
        if (notification.name == AppConstants::requestNotificationName)
            processQueue();
        else if (notification.name == AppConstants::debugWindowRequestNotificationName)
            answerFrameQuestion(notification);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "responder: %s\n", error.what());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto registered =
        bus.interface()->registerService(AppConstants::appBundleIdentifier, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (registered.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fputs("responder: zq.lumora is already owned\n", stderr);
        return 2;
    }
    DistributedNotificationCenter notifications;
    QObject::connect(&notifications, &DistributedNotificationCenter::received, &application, handle);
    notifications.startObserving();
    appendLog(QStringLiteral("pid"), QByteArray::number(QCoreApplication::applicationPid()));

    // Requests written before we started are found by a scan, as the application does.
    QTimer::singleShot(0, &application, [] {
        try {
            processQueue();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "responder: %s\n", error.what());
        }
    });
    // Never outlive a test run by much, even when a test forgets to stop us.
    QTimer::singleShot(std::chrono::minutes(3), &application, &QCoreApplication::quit);
    return application.exec();
}
