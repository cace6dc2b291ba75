// SPDX-License-Identifier: MIT
// Attachments: whole files sealed and stored in the room under "attachment-<UUID>".
#include "sync/relay/LumoraRelaySyncService.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "lumora/Async.h"
#include "sync/relay/RelayLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace lumora {

namespace {

const QString recordNamePrefix = QStringLiteral("attachment-");
const QString downloadSuffix = QStringLiteral("-LumoraRelayAttachment");

QString preparedDownloadsDirectory()
{
    const QString directory = LumoraRelaySyncService::downloadedAttachmentsDirectory();
    FileStore::createDirectory(directory);
    // Opened attachments are the user's plaintext: only the user may list or read them.
    if (!QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw FileSystemError(QStringLiteral("Could not make %1 private.").arg(directory));
    return directory;
}

} // namespace

bool LumoraRelaySyncService::isValidAttachmentRecordName(const QString &recordName)
{
    // The name comes from the phone and becomes a file name and a URL path, so nothing but
    // the canonical form is taken.
    static const QRegularExpression canonical(
        QStringLiteral("^attachment-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return canonical.match(recordName).hasMatch();
}

QString LumoraRelaySyncService::downloadedAttachmentsDirectory()
{
    return QDir(FileStore::baseDirectory()).filePath(QStringLiteral("RelayAttachments"));
}

void LumoraRelaySyncService::discardDownloadedAttachment(const QString &path)
{
    const QFileInfo file(path);
    if (file.absolutePath() != QFileInfo(downloadedAttachmentsDirectory()).absoluteFilePath())
        return;
    QFile::remove(file.absoluteFilePath());
}

QFuture<QString> LumoraRelaySyncService::saveAttachmentAsset(const QString &filePath, const QUuid &attachmentID,
                                                             const QUuid &, const QDateTime &)
{
    return async::attempt([&]() {
        const QString recordName = recordNamePrefix + uuidText(attachmentID);
        const QByteArray box = encryptData(readWholeFile(filePath));
        const RelayRequest request =
            signedRequest("PUT", QStringLiteral("/attachments/") + recordName, box, "application/octet-stream");
        // The reply's values do not change the result; it only has to decode.
        return async::andThen(decode(request), this, [recordName](const QJsonObject &reply) {
            const JsonReader reader(reply);
            reader.boolean(QStringLiteral("ok"));
            reader.string(QStringLiteral("name"));
            return recordName;
        });
    });
}

QFuture<QString> LumoraRelaySyncService::fetchAttachmentAsset(const QString &recordName)
{
    return async::attempt([&]() {
        if (!isValidAttachmentRecordName(recordName))
            throw LumoraRelaySyncError::badAttachmentName();
        const RelayRequest request = signedRequest("GET", QStringLiteral("/attachments/") + recordName, {});
        return async::andThen(m_transport.send(request), this, [this, recordName](const RelayReply &reply) {
            if (!reply.isHttp)
                throw LumoraRelaySyncError::badServerResponse();
            qCInfo(lcRelay) << "attachment download answered" << reply.status;
            if (reply.status == 404)
                throw LumoraRelaySyncError::missingAttachment(recordName);
            if (reply.status < 200 || reply.status > 299)
                throw LumoraRelaySyncError::badServerResponse();
            QByteArray plaintext = decryptData(reply.body);
            const QString target = QDir(preparedDownloadsDirectory()).filePath(recordName + downloadSuffix);
            writeFileAtomically(target, plaintext);
            plaintext.fill('\0');
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return target;
        });
    });
}

} // namespace lumora
