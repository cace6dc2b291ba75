// SPDX-License-Identifier: MIT
#pragma once

#include <QFuture>
#include <QString>
#include <QUuid>

namespace lumora {

class LumoraRelaySyncService;
class RelayTransport;

// Files that travel beside the records: each one sealed whole with the room's payload key and
// stored under "attachment-" + its id (upper case). Uses the relay client's signed requests
// and sealing; answers on the client's thread, and nothing once the client is gone.
class RelayAttachments final {
public:
    RelayAttachments(LumoraRelaySyncService &room, RelayTransport &transport);

    // Uploads the file sealed; returns its record name whatever the relay's reply names.
    QFuture<QString> save(const QString &filePath, const QUuid &attachmentID);
    // Downloads and opens an attachment into downloadedAttachmentsDirectory(), named record
    // name + "-LumoraRelayAttachment"; returns its path. The caller imports the file and then
    // removes it with discardDownloaded(). A name that is not "attachment-" + an upper-case
    // UUID is refused before anything is sent; 404 is missingAttachment, another refusal
    // badServerResponse (the body is not read).
    QFuture<QString> fetch(const QString &recordName);

    static bool isValidRecordName(const QString &recordName);
    // A private folder (0700) under the data folder; downloaded files are 0600.
    static QString downloadedAttachmentsDirectory();
    // Removes a file that fetch() returned; anything outside its folder is left.
    static void discardDownloaded(const QString &path);

private:
    LumoraRelaySyncService &m_room;
    RelayTransport &m_transport;
};

} // namespace lumora
