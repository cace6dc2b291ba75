// SPDX-License-Identifier: MIT
// Attachments: whole files sealed and stored in the room under "attachment-<UUID>".
#include "sync/relay/RelayAttachments.h"

#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "sync/relay/LumoraRelaySyncError.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "lumora/Async.h"
#include "sync/relay/RelayLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace lumora {

namespace {

// A record name is this prefix followed by uuidText of the attachment id; isValidRecordName checks
// the same form.
const QString recordNamePrefix = QStringLiteral("attachment-");
// A download is stored as the record name plus this suffix, for example
// "attachment-<UUID>-LumoraRelayAttachment".
const QString downloadSuffix = QStringLiteral("-LumoraRelayAttachment");

// This runs on every fetch, so a directory that was removed or had its permissions widened is
// created again and made owner-only before any plaintext is written to it.
QString preparedDownloadsDirectory()
{
    const QString directory = RelayAttachments::downloadedAttachmentsDirectory();
    FileStore::createDirectory(directory);
    // Opened attachments are the user's plaintext: only the user may list or read them.
    if (!QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw FileSystemError(QStringLiteral("Could not make %1 private.").arg(directory));
    return directory;
}

} // namespace

RelayAttachments::RelayAttachments(LumoraRelaySyncService &room, RelayTransport &transport)
    : m_room(room), m_transport(transport)
{
}

bool RelayAttachments::isValidRecordName(const QString &recordName)
{
    // The name comes from the phone and becomes a file name and a URL path, so nothing but
    // the canonical form is taken.
    static const QRegularExpression canonical(
        QStringLiteral("^attachment-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // The match is anchored at both ends and allows only upper-case hex. Lower-case, braces, "/"
    // or ".." all fail, so the name cannot leave the downloads directory or change the URL path.
    return canonical.match(recordName).hasMatch();
}

QString RelayAttachments::downloadedAttachmentsDirectory()
{
    return QDir(FileStore::baseDirectory()).filePath(QStringLiteral("RelayAttachments"));
}

void RelayAttachments::discardDownloaded(const QString &path)
{
    const QFileInfo file(path);
    // Only a file that sits directly in the downloads directory is removed. A path elsewhere or in
    // a subdirectory is ignored, and so is a failed removal.
    if (file.absolutePath() != QFileInfo(downloadedAttachmentsDirectory()).absoluteFilePath())
        return;
    QFile::remove(file.absoluteFilePath());
}

QFuture<QString> RelayAttachments::save(const QString &filePath, const QUuid &attachmentID)
{
    return async::attempt([&]() {
        const QString recordName = recordNamePrefix + uuidText(attachmentID);
        // The whole file is read and sealed in memory as one box before anything is sent. A read
        // or sealing failure throws before the request is signed.
        const QByteArray box = m_room.encryptData(readWholeFile(filePath));
        const RelayRequest request =
            m_room.signedRequest("PUT", QStringLiteral("/attachments/") + recordName, box, "application/octet-stream");
        // The reply's values do not change the result; it only has to decode.
        return async::andThen(m_room.decode(request), &m_room, [recordName](const QJsonObject &reply) {
            // These reads only check that "ok" and "name" decode; the result is the locally formed
            // recordName, not the name the relay gives back.
            const JsonReader reader(reply);
            reader.boolean(QStringLiteral("ok"));
            reader.string(QStringLiteral("name"));
            return recordName;
        });
    });
}

QFuture<QString> RelayAttachments::fetch(const QString &recordName)
{
    return async::attempt([&]() {
        if (!isValidRecordName(recordName))
            throw LumoraRelaySyncError::badAttachmentName();
        // The GET carries an empty body, so OneAttemptBody never agrees to start it over.
        const RelayRequest request = m_room.signedRequest("GET", QStringLiteral("/attachments/") + recordName, {});
        // The transport is called directly instead of decode because the reply is a binary box,
        // not JSON.
        return async::andThen(m_transport.send(request), &m_room, [this, recordName](const RelayReply &reply) {
            if (!reply.isHttp)
                throw LumoraRelaySyncError::badServerResponse();
            qCInfo(lcRelay) << "attachment download answered" << reply.status;
            // A 404 becomes missingAttachment; any other status outside 200–299, such as 403,
            // becomes badServerResponse.
            if (reply.status == 404)
                throw LumoraRelaySyncError::missingAttachment(recordName);
            if (reply.status < 200 || reply.status > 299)
                throw LumoraRelaySyncError::badServerResponse();
            // The box is opened before the directory is prepared, so a box that does not open
            // throws and no file is written.
            QByteArray plaintext = m_room.decryptData(reply.body);
            const QString target = QDir(preparedDownloadsDirectory()).filePath(recordName + downloadSuffix);
            writeFileAtomically(target, plaintext);
            // The plaintext buffer is zeroed once it has been written, so the opened contents do
            // not stay in this array.
            plaintext.fill('\0');
            // Besides the owner-only directory, the file itself is limited to owner read and
            // write; the return value of this call is not checked.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return target;
        });
    });
}

} // namespace lumora
