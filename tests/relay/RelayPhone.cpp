// SPDX-License-Identifier: MIT
#include "RelayPhone.h"

#include "../sync/RelayTestSupport.h"

#include "lumora/FileStore.h"
#include "lumora/LumoraExternalEditorCommand.h"
#include "lumora/LumoraPanelEditCommand.h"
#include "lumora/LumoraQuickTaskCommand.h"
#include "lumora/SyncCrypto.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace lumora::test {

namespace {

// Formats the current UTC time to whole seconds with a literal "Z" and no milliseconds; write uses
// it as the default requestedAt.
QString isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// An attachment as the phone lists it; with a record name, the uploaded file's id.
QJsonObject remoteAttachment(const QJsonObject &entry, const QString &createdAt)
{
    // A missing "recordName" reads as an empty string here, so the prefix test below fails and a
    // fresh id is made, unless "id" is given.
    const QString recordName = entry.value(QStringLiteral("recordName")).toString();
    const QString prefix = QStringLiteral("attachment-");
    QString id = entry.value(QStringLiteral("id")).toString();
    // The id comes from "id" if present, else from the record name after "attachment-", else from
    // a new UUID. For example, recordName "attachment-abc" with no "id" gives id "abc".
    if (id.isEmpty())
        id = recordName.startsWith(prefix) ? recordName.mid(prefix.size()) : uuidText(QUuid::createUuid());
    const QString filename = entry.value(QStringLiteral("filename")).toString();
    QJsonObject attachment{
        {QStringLiteral("id"), id},
        {QStringLiteral("displayName"), entry.value(QStringLiteral("displayName")).toString(filename)},
        {QStringLiteral("filename"), filename},
        {QStringLiteral("isImage"), entry.value(QStringLiteral("isImage")).toBool(false)},
        {QStringLiteral("createdAt"), createdAt}};
    // The key's presence decides this, not its value, so an entry with an empty "recordName" still
    // gets an empty assetRecordName.
    if (entry.contains(QStringLiteral("recordName")))
        attachment.insert(QStringLiteral("assetRecordName"), recordName);
    return attachment;
}

// Each attachment gets the command's requestedAt as its createdAt. A missing or non-array
// "attachments" gives an empty array.
QJsonArray remoteAttachments(const QJsonObject &entry, const QString &createdAt)
{
    QJsonArray attachments;
    for (const QJsonValue &attachment : entry.value(QStringLiteral("attachments")).toArray())
        attachments.append(remoteAttachment(attachment.toObject(), createdAt));
    return attachments;
}

} // namespace

RelayPhone::RelayPhone(InMemoryRelay &relay, const QString &directory)
    : m_relay(relay), m_defaults(QDir(directory).filePath(QStringLiteral("phone-defaults.json")))
{
    // Creates the directory so the settings file and upload files written beside it have somewhere
    // to go.
    QDir().mkpath(directory);
}

RelayPhone::~RelayPhone() = default;

LumoraRelaySyncService &RelayPhone::device(const QString &deviceID)
{
    // operator[] inserts an empty pointer for a new id, which is filled just below. std::map keeps
    // nodes in place, so the returned reference stays valid as more devices are added.
    std::unique_ptr<LumoraRelaySyncService> &client = m_devices[deviceID];
    // Every phone of the room shares the pairing: one settings file, one keyring.
    if (!client)
        client = std::make_unique<LumoraRelaySyncService>(m_relay.baseURL(), PairingDomain{m_defaults, m_keyring},
                                                          m_relay.transport(), deviceID);
    return *client;
}

bool RelayPhone::pair(const QUrl &link)
{
    try {
        // Only the default device pairs; the other devices see the pairing because they share the
        // same settings and keyring.
        device(defaultDevice).pair(link);
        return true;
    } catch (const std::exception &error) {
        qWarning("the phone refused the link: %s", error.what());
        return false;
    }
}

QJsonArray RelayPhone::records(const QString &collection)
{
    QJsonArray opened;
    LumoraRelaySyncService &phone = device(defaultDevice);
    const std::optional<LumoraRelayPairing> pairing = phone.currentPairing();
    // Before pairing there is no room to read, so the result is empty rather than an error.
    if (!pairing)
        return opened;
    for (const QJsonObject &envelope : m_relay.envelopes(pairing->roomID, collection)) {
        const std::optional<QByteArray> box =
            SyncCrypto::base64UrlDecode(envelope.value(QStringLiteral("payload")).toString());
        // A failure is logged and that envelope is skipped, so the result can be shorter than the
        // relay's list. A payload that decrypts to something other than a JSON object is added as
        // an empty object.
        try {
            if (!box)
                throw Error(QStringLiteral("The payload is no base64url."));
            opened.append(QJsonDocument::fromJson(phone.decryptData(*box)).object());
        } catch (const std::exception &error) {
            qWarning("the phone cannot open %s/%s: %s", qPrintable(collection),
                     qPrintable(envelope.value(QStringLiteral("id")).toString()), error.what());
        }
    }
    return opened;
}

QJsonObject RelayPhone::record(const QString &collection, const QString &id)
{
    // Decrypts the whole collection on every call and returns the first record whose id matches;
    // an empty object means none matched.
    for (const QJsonValue &each : records(collection))
        if (each.toObject().value(QStringLiteral("id")).toString() == id)
            return each.toObject();
    return {};
}

QString RelayPhone::upload(const QByteArray &contents)
{
    const QUuid id = QUuid::createUuid();
    // The temporary file sits beside the phone's settings file. Its name uses the same UUID that
    // is passed as the asset id.
    const QString path = QFileInfo(m_defaults.filePath()).dir().filePath(QStringLiteral("upload-") + uuidText(id));
    QFile file(path);
    // A failed open or a short write gives an empty name before any request is made.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    file.close();
    try {
        const QString name =
            await(device(defaultDevice).saveAttachmentAsset(path, id, QUuid(), QDateTime::currentDateTimeUtc()));
        // The local copy is removed only after the relay has accepted the upload.
        QFile::remove(path);
        return name;
    } catch (const std::exception &error) {
        qWarning("the phone's upload failed: %s", error.what());
        return {};
    }
}

QStringList RelayPhone::write(const QJsonArray &commands)
{
    QStringList ids;
    for (const QJsonValue &value : commands) {
        const QJsonObject entry = value.toObject();
        // Each entry can speak for a different phone of the room; device creates that client on
        // first use.
        const QString deviceID = entry.value(QStringLiteral("device")).toString(defaultDevice);
        LumoraRelaySyncService &phone = device(deviceID);
        // requestedAt is used for both requestedAt and updatedAt, and as each attachment's
        // createdAt.
        const QString requestedAt = entry.value(QStringLiteral("requestedAt")).toString(isoNow());
        QJsonObject record{
            {QStringLiteral("id"), entry.value(QStringLiteral("id")).toString(uuidText(QUuid::createUuid()))},
            {QStringLiteral("sourceDeviceID"), deviceID},
            {QStringLiteral("state"), QStringLiteral("pending")},
            {QStringLiteral("requestedAt"), requestedAt},
            {QStringLiteral("updatedAt"), requestedAt}};
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        try {
            const std::optional<LumoraRelayPairing> pairing = phone.currentPairing();
            // Commands are addressed to the computer's hostID from the pairing, so a pairing that
            // has no host stops the batch here.
            if (!pairing || !pairing->hostID)
                throw Error(QStringLiteral("The phone is not paired with a computer."));
            record.insert(QStringLiteral("hostID"), uuidText(*pairing->hostID));
            if (kind == QStringLiteral("panel-edit")) {
                // The host can compare this hex SHA-256 of the UTF-8 base text against its own
                // text without the text being sent.
                const QByteArray baseHash = QCryptographicHash::hash(
                    entry.value(QStringLiteral("baseText")).toString().toUtf8(), QCryptographicHash::Sha256);
                record.insert(QStringLiteral("panelID"), entry.value(QStringLiteral("panel")));
                record.insert(QStringLiteral("baseRevision"), entry.value(QStringLiteral("baseRevision")).toInteger());
                record.insert(QStringLiteral("baseTextHash"), QString::fromLatin1(baseHash.toHex()));
                record.insert(QStringLiteral("baseAttachmentIDs"),
                              entry.value(QStringLiteral("baseAttachmentIDs")).toArray());
                record.insert(QStringLiteral("proposedText"), entry.value(QStringLiteral("text")));
                record.insert(QStringLiteral("attachments"), remoteAttachments(entry, requestedAt));
                record.insert(QStringLiteral("clientSequence"), entry.value(QStringLiteral("sequence")).toInteger());
                // A missing key gives a caret at 0. An explicit null gives no proposedSelection at
                // all, because of the check below.
                const QJsonValue selection = entry.contains(QStringLiteral("selection"))
                    ? entry.value(QStringLiteral("selection"))
                    : QJsonObject{{QStringLiteral("location"), 0}, {QStringLiteral("length"), 0}};
                if (!selection.isNull())
                    record.insert(QStringLiteral("proposedSelection"), selection);
                // Only the exact strings "submit" or "cancel" set a flag; any other value,
                // including empty, sets neither.
                const QString flag = entry.value(QStringLiteral("flag")).toString();
                if (flag == QStringLiteral("submit"))
                    record.insert(QStringLiteral("submitPanelAfterApply"), true);
                if (flag == QStringLiteral("cancel"))
                    record.insert(QStringLiteral("cancelPanelAfterApply"), true);
                await(phone.savePanelEditCommand(LumoraPanelEditCommand::fromJson(record)));
            } else if (kind == QStringLiteral("external-editor")) {
                // An external-editor command carries only the common fields and hostID.
                await(phone.saveExternalEditorCommand(LumoraExternalEditorCommand::fromJson(record)));
            } else if (kind == QStringLiteral("quick-task")) {
                record.insert(QStringLiteral("prompt"), entry.value(QStringLiteral("prompt")));
                // Quick tasks always get this fixed backend and preset; the entry cannot change
                // them.
                record.insert(QStringLiteral("backend"), QStringLiteral("codex"));
                record.insert(QStringLiteral("preset"),
                              QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-5")},
                                          {QStringLiteral("reasoningEffort"), QStringLiteral("high")}});
                record.insert(QStringLiteral("attachments"), remoteAttachments(entry, requestedAt));
                await(phone.saveQuickTaskCommand(LumoraQuickTaskCommand::fromJson(record)));
            } else {
                throw Error(QStringLiteral("Unknown kind %1.").arg(kind));
            }
        } catch (const std::exception &error) {
            qWarning("the phone could not write a %s command: %s", qPrintable(kind), error.what());
            // The first failure ends the batch: the ids returned are those written before it, and
            // later entries are never sent.
            return ids;
        }
        // The id is added only after the save's future has settled without throwing.
        ids.append(record.value(QStringLiteral("id")).toString());
    }
    return ids;
}

} // namespace lumora::test
