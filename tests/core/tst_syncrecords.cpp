// SPDX-License-Identifier: MIT
#include "lumora/JsonCoding.h"
#include "lumora/LumoraExternalEditorCommand.h"
#include "lumora/LumoraHost.h"
#include "lumora/LumoraPanelEditCommand.h"
#include "lumora/LumoraPanelSession.h"
#include "lumora/LumoraQuickTaskCommand.h"
#include "lumora/LumoraQuickTaskSnapshot.h"

#include <QJsonDocument>
#include <QSet>
#include <QTest>
#include <QTimeZone>

#include <functional>
#include <type_traits>

using namespace lumora;

// What every sync record must do with a JSON object: decode it (or fail naming the key),
// write back what it read, and read its own output back as an equal record.
using Codec = std::function<QJsonObject(const QJsonObject &)>;
// Registering the std::function type lets QtTest store it in a data column and fetch it with
// QFETCH.
Q_DECLARE_METATYPE(Codec)

template <typename T>
static QJsonObject reencode(const QJsonObject &object)
{
    // fromJson throws DecodingError on input it rejects; recordsFollowTheSyncRules catches that
    // exception and checks its path.
    const T record = T::fromJson(object);
    const QJsonObject written = record.toJson();
    // The written object is serialised to bytes and parsed again, so the round trip goes through
    // the wire text and not just an in-memory QJsonObject.
    const T again = T::fromJson(JsonCoding::decodeObject(JsonCoding::encode(written)));
    if (!(again == record))
        throw std::logic_error("a written record did not read back equal");
    return written;
}

// Covers the six sync record types, their JSON decoding and encoding, their equality, and the
// enumerations they use.
class SyncRecordsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsFollowTheSyncRules_data();
    void recordsFollowTheSyncRules();
    void damagedRecordsOnlyFailToDecode_data();
    void damagedRecordsOnlyFailToDecode();
    void writtenKeysAreSortedAndNeverNull();
    void equalityComparesEveryField_data();
    void equalityComparesEveryField();
    void wholeSecondsOnlySurviveTheWire();
    void enumerationsParseOnlyTheirRawValues_data();
    void enumerationsParseOnlyTheirRawValues();
    void quickTaskStatusProperties_data();
    void quickTaskStatusProperties();
};

static QJsonObject object(const char *json)
{
    // QJsonDocument::fromJson gives a null document on a parse error, so a malformed literal would
    // quietly become an empty object.
    return QJsonDocument::fromJson(json).object();
}

// The object with some keys set (a null QJsonValue sets null) and some removed.
static QJsonObject with(QJsonObject base, const QJsonObject &changes, const QStringList &removed = {})
{
    // insert overwrites a key that already exists.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    // Removals run after the insertions, so a key both set and listed in removed ends up absent.
    for (const QString &key : removed)
        base.remove(key);
    return base;
}

static QJsonObject without(const QJsonObject &base, const QStringList &removed)
{
    return with(base, {}, removed);
}

// byteCount is 5000000000, above the 32-bit range. The round-trip rows therefore show that the
// full value is written back.
static const QJsonObject attachment = object(R"({"id":"11111111-1111-1111-1111-111111111111","displayName":"Screenshot",
    "filename":"shot.png","contentTypeIdentifier":"public.png","byteCount":5000000000,"assetRecordName":"asset-1",
    "checksumSHA256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","isImage":true,
    "createdAt":"2025-03-01T09:00:00Z"})");

static const QJsonObject host = object(R"({"id":"22222222-2222-2222-2222-222222222222","deviceID":"mac-1",
    "deviceName":"Ada's desk","appVersion":"1.2.0","supportedCapabilities":["panel-text-sync","quick-task-command"],
    "preferredQuickTaskBackend":"opencode","preferredQuickTaskPreset":{"model":"gpt-5","reasoningEffort":"high"},
    "lastSeenAt":"2025-03-01T09:00:00Z","expiresAt":"2025-03-01T09:00:30Z"})");

// The attachment is inserted with with() so that this fixture, edit and command all share the
// single attachment object.
static const QJsonObject panel = with(object(R"({"id":"33333333-3333-3333-3333-333333333333",
    "hostID":"22222222-2222-2222-2222-222222222222","panelKind":"quickTask","title":"Quick task","text":"fix it",
    "selection":{"location":3,"length":0},"state":"editing","revision":7,"activeEditorDeviceID":"phone-1",
    "leaseExpiresAt":"2025-03-01T09:01:00Z","allowsRemoteTerminalSubmit":true,"createdAt":"2025-03-01T08:00:00Z",
    "updatedAt":"2025-03-01T09:00:00Z","expiresAt":"2025-03-01T09:00:30Z"})"),
                                      {{QStringLiteral("attachments"), QJsonArray{attachment}}});

// baseAttachmentIDs refers to the id of the shared attachment fixture.
static const QJsonObject edit = with(object(R"({"id":"44444444-4444-4444-4444-444444444444",
    "hostID":"22222222-2222-2222-2222-222222222222","panelID":"33333333-3333-3333-3333-333333333333",
    "sourceDeviceID":"phone-1","baseRevision":7,"baseTextHash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "baseAttachmentIDs":["11111111-1111-1111-1111-111111111111"],"proposedText":"fix it now",
    "proposedSelection":{"location":10,"length":0},"submitPanelAfterApply":true,"cancelPanelAfterApply":false,
    "clientSequence":12,"state":"accepted","requestedAt":"2025-03-01T09:00:01Z","updatedAt":"2025-03-01T09:00:02Z",
    "appliedRevision":8,"resolutionMessage":"Applied."})"),
                                     {{QStringLiteral("attachments"), QJsonArray{attachment}}});

// This record has no attachments, no text and no revision fields, unlike the panel edit command.
static const QJsonObject external = object(R"({"id":"55555555-5555-5555-5555-555555555555",
    "hostID":"22222222-2222-2222-2222-222222222222","sourceDeviceID":"phone-1","state":"rejected",
    "requestedAt":"2025-03-01T09:00:01Z","updatedAt":"2025-03-01T09:00:02Z","resolutionMessage":"No terminal window is open."})");

// backend and preset sit beside the attachment list; rows below show that preset is required.
static const QJsonObject command = with(object(R"({"id":"66666666-6666-6666-6666-666666666666",
    "hostID":"22222222-2222-2222-2222-222222222222","sourceDeviceID":"phone-1","prompt":"Summarise the log",
    "backend":"claude","preset":{"model":"sonnet","reasoningEffort":"medium"},"state":"pending",
    "requestedAt":"2025-03-01T09:00:01Z","updatedAt":"2025-03-01T09:00:01Z"})"),
                                        {{QStringLiteral("attachments"), QJsonArray{attachment}}});

// elapsedSeconds is fractional and exitStatus negative, so both must round-trip as numbers of
// those kinds.
static const QJsonObject snapshot = object(R"({"id":"77777777-7777-7777-7777-777777777777",
    "commandID":"66666666-6666-6666-6666-666666666666","hostID":"22222222-2222-2222-2222-222222222222",
    "backend":"codex","promptSummary":"Summarise the log","status":"failed","startedAt":"2025-03-01T09:00:02Z",
    "updatedAt":"2025-03-01T09:00:14Z","finishedAt":"2025-03-01T09:00:14Z","elapsedSeconds":12.5,
    "finalResponse":"No log found.","transcript":"$ ls\n","exitStatus":-1,"errorSummary":"Exited with status -1."})");

void SyncRecordsTest::recordsFollowTheSyncRules_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<QJsonObject>("input");
    // For failing rows this is the exact error path, such as a key, "key.sub" or "key[index]".
    QTest::addColumn<QString>("failingKey");   // empty: decodes
    QTest::addColumn<QJsonObject>("expected"); // what is written back; empty: the input
    const Codec hostCodec = reencode<LumoraHost>;
    const Codec panelCodec = reencode<LumoraPanelSession>;
    const Codec editCodec = reencode<LumoraPanelEditCommand>;
    const Codec externalCodec = reencode<LumoraExternalEditorCommand>;
    const Codec commandCodec = reencode<LumoraQuickTaskCommand>;
    const Codec snapshotCodec = reencode<LumoraQuickTaskSnapshot>;
    // Setting a key to this value writes an explicit JSON null.
    const QJsonValue null(QJsonValue::Null);
    // An empty failing key marks a row that decodes.
    const QString ok;

    // The host record with both optional preference keys removed.
    const QJsonObject hostMinimal = without(host, {"preferredQuickTaskBackend", "preferredQuickTaskPreset"});
    QTest::newRow("host, every field") << hostCodec << host << ok << QJsonObject();
    QTest::newRow("host, no preferences") << hostCodec << hostMinimal << ok << QJsonObject();
    // Null optional keys decode as absent and are written back by omitting the key, so the
    // expected output is hostMinimal.
    QTest::newRow("host, null preferences")
        << hostCodec << with(host, {{"preferredQuickTaskBackend", null}, {"preferredQuickTaskPreset", null}}) << ok
        << hostMinimal;
    // A lower-case UUID is accepted and written back in upper case. The unknown "colour" key is
    // ignored and does not appear in the output.
    QTest::newRow("host, lower-case id and unknown key")
        << hostCodec << with(host, {{"id", "22222222-aaaa-2222-2222-222222222222"}, {"colour", "red"}}) << ok
        << with(host, {{"id", "22222222-AAAA-2222-2222-222222222222"}});
    // An empty capability list is valid, while a missing key fails (see the "capabilities missing"
    // row).
    QTest::newRow("host, no capabilities")
        << hostCodec << with(host, {{"supportedCapabilities", QJsonArray()}}) << ok << QJsonObject();
    // The backend is parsed case-sensitively, so "Codex" is not "codex".
    QTest::newRow("host, capitalised backend") << hostCodec << with(host, {{"preferredQuickTaskBackend", "Codex"}})
                                               << QStringLiteral("preferredQuickTaskBackend") << QJsonObject();
    // Failures inside a nested object report the path joined with a dot.
    QTest::newRow("host, preset without effort")
        << hostCodec << with(host, {{"preferredQuickTaskPreset", QJsonObject{{"model", "x"}}}})
        << QStringLiteral("preferredQuickTaskPreset.reasoningEffort") << QJsonObject();
    QTest::newRow("host, capabilities missing") << hostCodec << without(host, {"supportedCapabilities"})
                                                << QStringLiteral("supportedCapabilities") << QJsonObject();
    // Failures inside an array report the index in brackets; element 1 is the number.
    QTest::newRow("host, capability not text")
        << hostCodec << with(host, {{"supportedCapabilities", QJsonArray{"a", 1}}})
        << QStringLiteral("supportedCapabilities[1]") << QJsonObject();
    QTest::newRow("host, expiresAt missing")
        << hostCodec << without(host, {"expiresAt"}) << QStringLiteral("expiresAt") << QJsonObject();

    // The panel with an empty attachment list and four optional keys removed.
    const QJsonObject panelMinimal =
        with(panel, {{"attachments", QJsonArray()}},
             {"selection", "activeEditorDeviceID", "leaseExpiresAt", "allowsRemoteTerminalSubmit"});
    // An attachment with every optional field removed, leaving id, displayName, filename, isImage
    // and createdAt.
    const QJsonObject bareAttachment =
        without(attachment, {"contentTypeIdentifier", "byteCount", "assetRecordName", "checksumSHA256"});
    QTest::newRow("panel, every field") << panelCodec << panel << ok << QJsonObject();
    QTest::newRow("panel, optionals absent") << panelCodec << panelMinimal << ok << QJsonObject();
    QTest::newRow("panel, submit not allowed")
        << panelCodec << with(panel, {{"allowsRemoteTerminalSubmit", false}}) << ok << QJsonObject();
    // An array mixing a bare and a full attachment decodes, and the written array keeps their
    // order.
    QTest::newRow("panel, bare attachment")
        << panelCodec << with(panel, {{"attachments", QJsonArray{bareAttachment, attachment}}}) << ok << QJsonObject();
    // As with the host, the null optionals are dropped when written, so the output equals
    // panelMinimal.
    QTest::newRow("panel, null optionals")
        << panelCodec
        << with(panelMinimal, {{"selection", null}, {"leaseExpiresAt", null}, {"allowsRemoteTerminalSubmit", null}})
        << ok << panelMinimal;
    QTest::newRow("panel, attachments missing")
        << panelCodec << without(panel, {"attachments"}) << QStringLiteral("attachments") << QJsonObject();
    QTest::newRow("panel, selection without length")
        << panelCodec << with(panel, {{"selection", QJsonObject{{"location", 1}}}})
        << QStringLiteral("selection.length") << QJsonObject();
    QTest::newRow("panel, capitalised state")
        << panelCodec << with(panel, {{"state", "Editing"}}) << QStringLiteral("state") << QJsonObject();
    // The raw value is "quickTask"; the all-lower-case spelling is refused.
    QTest::newRow("panel, unknown kind") << panelCodec << with(panel, {{"panelKind", "quicktask"}})
                                         << QStringLiteral("panelKind") << QJsonObject();
    // The path combines the array index and the missing key inside that element.
    QTest::newRow("panel, attachment without isImage")
        << panelCodec << with(panel, {{"attachments", QJsonArray{without(attachment, {"isImage"})}}})
        << QStringLiteral("attachments[0].isImage") << QJsonObject();
    // revision must be a whole number, so 7.5 is refused rather than truncated.
    QTest::newRow("panel, fractional revision")
        << panelCodec << with(panel, {{"revision", 7.5}}) << QStringLiteral("revision") << QJsonObject();

    // The edit with both lists empty and all five optional keys removed.
    const QJsonObject editMinimal = with(edit, {{"baseAttachmentIDs", QJsonArray()}, {"attachments", QJsonArray()}},
                                         {"proposedSelection", "submitPanelAfterApply", "cancelPanelAfterApply",
                                          "appliedRevision", "resolutionMessage"});
    QTest::newRow("edit, every field") << editCodec << edit << ok << QJsonObject();
    QTest::newRow("edit, optionals absent, lists empty") << editCodec << editMinimal << ok << QJsonObject();
    // UUIDs inside arrays are also written back in upper case.
    QTest::newRow("edit, lower-case base ids")
        << editCodec << with(edit, {{"baseAttachmentIDs", QJsonArray{"abcdef01-2345-6789-abcd-ef0123456789"}}}) << ok
        << with(edit, {{"baseAttachmentIDs", QJsonArray{"ABCDEF01-2345-6789-ABCD-EF0123456789"}}});
    QTest::newRow("edit, base ids missing")
        << editCodec << without(edit, {"baseAttachmentIDs"}) << QStringLiteral("baseAttachmentIDs") << QJsonObject();
    QTest::newRow("edit, attachments missing")
        << editCodec << without(edit, {"attachments"}) << QStringLiteral("attachments") << QJsonObject();
    // An element that is not a UUID fails with its index in the path.
    QTest::newRow("edit, base id no uuid") << editCodec << with(edit, {{"baseAttachmentIDs", QJsonArray{"photo"}}})
                                           << QStringLiteral("baseAttachmentIDs[0]") << QJsonObject();
    QTest::newRow("edit, unknown state") << editCodec << with(edit, {{"state", "done"}}) << QStringLiteral("state")
                                         << QJsonObject();
    // A string is not accepted as a boolean, even "yes".
    QTest::newRow("edit, flag not boolean") << editCodec << with(edit, {{"submitPanelAfterApply", "yes"}})
                                            << QStringLiteral("submitPanelAfterApply") << QJsonObject();

    QTest::newRow("external, rejected with message") << externalCodec << external << ok << QJsonObject();
    QTest::newRow("external, no message")
        << externalCodec << without(external, {"resolutionMessage"}) << ok << QJsonObject();
    // This command's states are pending, accepted and rejected only, so "cancelled" is refused.
    QTest::newRow("external, cancelled is no state")
        << externalCodec << with(external, {{"state", "cancelled"}}) << QStringLiteral("state") << QJsonObject();
    QTest::newRow("external, host missing")
        << externalCodec << without(external, {"hostID"}) << QStringLiteral("hostID") << QJsonObject();

    QTest::newRow("command, every field") << commandCodec << command << ok << QJsonObject();
    // An empty attachment list is valid for a command, and "cancelled" is a command state.
    QTest::newRow("command, no attachments")
        << commandCodec << with(command, {{"attachments", QJsonArray()}, {"state", "cancelled"}}) << ok
        << QJsonObject();
    QTest::newRow("command, attachments missing")
        << commandCodec << without(command, {"attachments"}) << QStringLiteral("attachments") << QJsonObject();
    QTest::newRow("command, queued is no state")
        << commandCodec << with(command, {{"state", "queued"}}) << QStringLiteral("state") << QJsonObject();
    // preset is required here, unlike the host's optional preferred preset.
    QTest::newRow("command, preset missing")
        << commandCodec << without(command, {"preset"}) << QStringLiteral("preset") << QJsonObject();
    // For the command, null is refused under the same path as a missing preset, whereas the host
    // reads null preferences as absent.
    QTest::newRow("command, preset null")
        << commandCodec << with(command, {{"preset", null}}) << QStringLiteral("preset") << QJsonObject();

    // A running snapshot with all five optional keys removed.
    const QJsonObject snapshotMinimal = with(
        snapshot, {{"status", "running"}}, {"finishedAt", "finalResponse", "transcript", "exitStatus", "errorSummary"});
    QTest::newRow("snapshot, every field") << snapshotCodec << snapshot << ok << QJsonObject();
    QTest::newRow("snapshot, optionals absent") << snapshotCodec << snapshotMinimal << ok << QJsonObject();
    QTest::newRow("snapshot, optionals null") << snapshotCodec
                                              << with(snapshotMinimal,
                                                      {{"finishedAt", null},
                                                       {"finalResponse", null},
                                                       {"transcript", null},
                                                       {"exitStatus", null},
                                                       {"errorSummary", null}})
                                              << ok << snapshotMinimal;
    // An integer elapsedSeconds is accepted and written back as the whole number 12, since the
    // expected output is the input itself.
    QTest::newRow("snapshot, whole elapsed seconds")
        << snapshotCodec << with(snapshot, {{"elapsedSeconds", 12}}) << ok << QJsonObject();
    QTest::newRow("snapshot, elapsed missing")
        << snapshotCodec << without(snapshot, {"elapsedSeconds"}) << QStringLiteral("elapsedSeconds") << QJsonObject();
    // Only the British spelling "cancelled" is a status.
    QTest::newRow("snapshot, status canceled")
        << snapshotCodec << with(snapshot, {{"status", "canceled"}}) << QStringLiteral("status") << QJsonObject();
    QTest::newRow("snapshot, status Cancelled")
        << snapshotCodec << with(snapshot, {{"status", "Cancelled"}}) << QStringLiteral("status") << QJsonObject();
    // "Stopped" is the display name of the cancelled status, not a raw value.
    QTest::newRow("snapshot, status Stopped")
        << snapshotCodec << with(snapshot, {{"status", "Stopped"}}) << QStringLiteral("status") << QJsonObject();
    // 2147483648 is one past the largest 32-bit signed integer (2147483647), so exitStatus must
    // fit in an int.
    QTest::newRow("snapshot, exit status too large") << snapshotCodec << with(snapshot, {{"exitStatus", 2147483648.0}})
                                                     << QStringLiteral("exitStatus") << QJsonObject();
    // A number in a UUID field fails with the key as the path.
    QTest::newRow("snapshot, command id no uuid")
        << snapshotCodec << with(snapshot, {{"commandID", 6}}) << QStringLiteral("commandID") << QJsonObject();
}

void SyncRecordsTest::recordsFollowTheSyncRules()
{
    QFETCH(Codec, codec);
    QFETCH(QJsonObject, input);
    QFETCH(QString, failingKey);
    QFETCH(QJsonObject, expected);
    try {
        // codec either returns the written object or throws: DecodingError for rejected input,
        // std::logic_error if the round trip is unequal.
        const QJsonObject written = codec(input);
        QVERIFY2(failingKey.isEmpty(), "decoded although it should fail");
        // QJsonObject equality compares every key and value, so an extra, missing or reformatted
        // key fails this check.
        QCOMPARE(written, expected.isEmpty() ? input : expected);
    } catch (const DecodingError &error) {
        QVERIFY2(!failingKey.isEmpty(), qPrintable(error.message()));
        // The reported path must match the row's key exactly, including any dots and brackets.
        QCOMPARE(error.path(), failingKey);
    }
}

void SyncRecordsTest::damagedRecordsOnlyFailToDecode_data()
{
    QTest::addColumn<Codec>("codec");
    QTest::addColumn<QJsonObject>("good");
    QTest::newRow("host") << Codec(reencode<LumoraHost>) << host;
    QTest::newRow("panel") << Codec(reencode<LumoraPanelSession>) << panel;
    QTest::newRow("edit") << Codec(reencode<LumoraPanelEditCommand>) << edit;
    QTest::newRow("external") << Codec(reencode<LumoraExternalEditorCommand>) << external;
    QTest::newRow("command") << Codec(reencode<LumoraQuickTaskCommand>) << command;
    QTest::newRow("snapshot") << Codec(reencode<LumoraQuickTaskSnapshot>) << snapshot;
}

// Truncated or altered bytes from the relay either decode or fail with DecodingError;
// nothing else escapes, and whatever decodes writes back and reads back equal.
void SyncRecordsTest::damagedRecordsOnlyFailToDecode()
{
    QFETCH(Codec, codec);
    QFETCH(QJsonObject, good);
    const QByteArray bytes = JsonCoding::encode(good);
    // Only DecodingError is swallowed. Any other exception, including the logic_error thrown by
    // reencode, propagates and fails this test function.
    const auto attempt = [&](const QByteArray &damaged) {
        try {
            // decodeObject runs inside the try, so damage that breaks the JSON syntax itself must
            // also surface as DecodingError.
            codec(JsonCoding::decodeObject(damaged));
        } catch (const DecodingError &) {
        }
    };
    // Every strict prefix of the encoded bytes, from the empty one up to size minus 1 bytes.
    for (qsizetype length = 0; length < bytes.size(); ++length)
        attempt(bytes.left(length));
    // Each position in turn is replaced by each of six characters that can break strings, arrays,
    // numbers or UTF-8. That gives 6 times size attempts on top of the prefixes.
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        for (const char replacement : {'"', ']', '9', 'e', '\0', '\xff'}) {
            QByteArray damaged = bytes;
            damaged[at] = replacement;
            attempt(damaged);
        }
    }
}

void SyncRecordsTest::writtenKeysAreSortedAndNeverNull()
{
    // The panel with an attachment lacking byteCount, and with selection and leaseExpiresAt
    // removed, so the output has absent optionals at two levels.
    const auto record = LumoraPanelSession::fromJson(with(
        panel, {{"attachments", QJsonArray{without(attachment, {"byteCount"})}}}, {"selection", "leaseExpiresAt"}));
    const QByteArray bytes = JsonCoding::encode(record.toJson());
    // Absent optionals are omitted from the output, never written as null.
    QVERIFY(!bytes.contains("null"));
    // The omitted keys do not appear at all, not even nested inside the attachment.
    QVERIFY(!bytes.contains("\"selection\"") && !bytes.contains("\"byteCount\"")
            && !bytes.contains("\"leaseExpiresAt\""));
    // Keys are written in ascending order: "activeEditorDeviceID" sorts before
    // "allowsRemoteTerminalSubmit", which sorts before "attachments".
    QVERIFY(bytes.indexOf("\"activeEditorDeviceID\"") < bytes.indexOf("\"allowsRemoteTerminalSubmit\""));
    QVERIFY(bytes.indexOf("\"allowsRemoteTerminalSubmit\"") < bytes.indexOf("\"attachments\""));
    QVERIFY(bytes.indexOf("\"updatedAt\"") > bytes.indexOf("\"title\""));
    // The byte check depends on encode writing a space on both sides of the colon.
    QVERIFY(bytes.contains(R"("hostID" : "22222222-2222-2222-2222-222222222222")"));
}

void SyncRecordsTest::equalityComparesEveryField_data()
{
    // Each row supplies a closure that builds two records and returns whether they compare equal.
    QTest::addColumn<std::function<bool()>>("same");
    QTest::addColumn<bool>("expected");
    // hostA is captured by value, so each closure changes its own copy and the rows stay
    // independent.
    const auto hostA = LumoraHost::fromJson(host);
    // Capability order counts: the reversed list makes the records unequal.
    QTest::newRow("host, capabilities reordered") << std::function<bool()>([=] {
        auto b = hostA;
        std::reverse(b.supportedCapabilities.begin(), b.supportedCapabilities.end());
        return hostA == b;
    }) << false;
    QTest::newRow("host, preset effort differs") << std::function<bool()>([=] {
        auto b = hostA;
        // The fixture has a preferred preset, so dereferencing the optional is valid here.
        b.preferredQuickTaskPreset->reasoningEffort = QStringLiteral("low");
        return hostA == b;
    }) << false;
    // Equality treats the precomposed and decomposed spellings of a device name as the same name,
    // although the sync text hash tells them apart.
    QTest::newRow("host, name in another normal form") << std::function<bool()>([=] {
        auto a = hostA;
        auto b = hostA;
        a.deviceName = QStringLiteral("Caf\u00e9");
        b.deviceName = QStringLiteral("Cafe\u0301");
        return a == b;
    }) << true;
    // The panel with two attachments that differ only in their id, so a swap changes the order.
    const auto panelA = LumoraPanelSession::fromJson(with(
        panel,
        {{"attachments", QJsonArray{attachment, with(attachment, {{"id", "11111111-1111-1111-1111-222222222222"}})}}}));
    QTest::newRow("panel, attachments reordered") << std::function<bool()>([=] {
        auto b = panelA;
        b.attachments.swapItemsAt(0, 1);
        return panelA == b;
    }) << false;
    // A byte count that is present is unequal to one that is absent.
    QTest::newRow("panel, byte count absent") << std::function<bool()>([=] {
        auto b = panelA;
        b.attachments[1].byteCount.reset();
        return panelA == b;
    }) << false;
    // An optional set to false is distinct from one that is absent.
    QTest::newRow("panel, submit false against absent") << std::function<bool()>([=] {
        auto a = panelA;
        auto b = panelA;
        a.allowsRemoteTerminalSubmit = false;
        b.allowsRemoteTerminalSubmit.reset();
        return a == b;
    }) << false;
    const auto editA = LumoraPanelEditCommand::fromJson(edit);
    QTest::newRow("edit, submit false against absent") << std::function<bool()>([=] {
        auto b = editA;
        b.cancelPanelAfterApply.reset();
        return editA == b;
    }) << false;
    // A copy compares equal to the record it was copied from.
    QTest::newRow("edit, copy") << std::function<bool()>([=] { return editA == LumoraPanelEditCommand(editA); })
                                << true;
    const auto commandA = LumoraQuickTaskCommand::fromJson(with(
        command,
        {{"attachments", QJsonArray{attachment, with(attachment, {{"id", "11111111-1111-1111-1111-222222222222"}})}}}));
    QTest::newRow("command, attachments reordered") << std::function<bool()>([=] {
        auto b = commandA;
        b.attachments.swapItemsAt(0, 1);
        return commandA == b;
    }) << false;
    // Built with elapsedSeconds 12.0 so it can be compared against 12.5 below.
    const auto snapshotA = LumoraQuickTaskSnapshot::fromJson(with(snapshot, {{"elapsedSeconds", 12.0}}));
    QTest::newRow("snapshot, elapsed 12 against 12.5") << std::function<bool()>([=] {
        auto b = snapshotA;
        b.elapsedSeconds = 12.5;
        // elapsedSeconds is compared exactly, so 12 and 12.5 are unequal.
        return snapshotA == b;
    }) << false;
    QTest::newRow("external, message differs") << std::function<bool()>([=] {
        auto a = LumoraExternalEditorCommand::fromJson(external);
        auto b = a;
        b.resolutionMessage.reset();
        return a == b;
    }) << false;
}

void SyncRecordsTest::equalityComparesEveryField()
{
    QFETCH(std::function<bool()>, same);
    QFETCH(bool, expected);
    // The closure runs only now, inside the test function, where QCOMPARE can report its result.
    QCOMPARE(same(), expected);
}

void SyncRecordsTest::wholeSecondsOnlySurviveTheWire()
{
    LumoraHost record = LumoraHost::fromJson(host);
    // Adds a 250 ms fraction to lastSeenAt, which the written form cannot carry.
    record.lastSeenAt = record.lastSeenAt.addMSecs(250);
    const LumoraHost read = LumoraHost::fromJson(JsonCoding::decodeObject(JsonCoding::encode(record.toJson())));
    // The timestamp is written in whole seconds, so the record read back loses the fraction and is
    // unequal to the original.
    QVERIFY(!(read == record));
    QCOMPARE(read.lastSeenAt, record.lastSeenAt.addMSecs(-250));
    // Fractions in what the phone writes are read.
    const auto fractional = LumoraHost::fromJson(with(host, {{"lastSeenAt", "2025-03-01T09:00:00.250Z"}}));
    // The reader keeps a fractional timestamp, so 250 ms in the input equals the record with 250
    // ms added.
    QCOMPARE(fractional.lastSeenAt, record.lastSeenAt);
}

// One row per raw text: each parser must accept exactly its own raw values.
void SyncRecordsTest::enumerationsParseOnlyTheirRawValues_data()
{
    QTest::addColumn<std::function<QString(const QString &)>>("roundTrip"); // empty: no value
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("valid");
    using RoundTrip = std::function<QString(const QString &)>;
    // Each lambda parses the text and maps the result back with rawValue, giving an empty string
    // on refusal. Valid rows therefore also check that rawValue inverts the parser.
    const RoundTrip backend = [](const QString &raw) {
        const auto v = parseLumoraQuickTaskBackendIdentifier(raw);
        return v ? rawValue(*v) : QString();
    };
    const RoundTrip kind = [](const QString &raw) {
        const auto v = parseLumoraPanelKind(raw);
        return v ? rawValue(*v) : QString();
    };
    const RoundTrip panelState = [](const QString &raw) {
        const auto v = parseLumoraPanelState(raw);
        return v ? rawValue(*v) : QString();
    };
    const RoundTrip editState = [](const QString &raw) {
        const auto v = parseLumoraPanelEditCommandState(raw);
        return v ? rawValue(*v) : QString();
    };
    const RoundTrip externalState = [](const QString &raw) {
        const auto v = parseLumoraExternalEditorCommandState(raw);
        return v ? rawValue(*v) : QString();
    };
    const RoundTrip commandState = [](const QString &raw) {
        const auto v = parseLumoraQuickTaskCommandState(raw);
        return v ? rawValue(*v) : QString();
    };
    const RoundTrip status = [](const QString &raw) {
        const auto v = parseLumoraQuickTaskStatus(raw);
        return v ? rawValue(*v) : QString();
    };
    // Adds one accepting row per valid text and one refusing row per invalid text, named after the
    // parser.
    const auto rows =
        [](const char *name, const RoundTrip &parse, const QStringList &valid, const QStringList &invalid) {
        for (const QString &raw : valid)
            QTest::addRow("%s %s", name, qPrintable(raw)) << parse << raw << true;
        for (const QString &raw : invalid)
            QTest::addRow("%s refuses '%s'", name, qPrintable(raw)) << parse << raw << false;
    };
    // The empty text is refused as a backend.
    rows("backend", backend, {"codex", "claude", "opencode"}, {"Codex", "openCode", ""});
    rows("kind", kind, {"editor", "quickTask"}, {"quicktask", "Editor"});
    rows("panel state", panelState, {"editing", "submitted", "cancelled", "closed", "expired"}, {"Expired", "open"});
    rows("edit state", editState, {"pending", "accepted", "rejected"}, {"cancelled", "Pending"});
    // A trailing blank is refused, so raw values are not trimmed.
    rows("external state", externalState, {"pending", "accepted", "rejected"}, {"cancelled", "rejected "});
    // The American spelling "canceled" is refused; only "cancelled" is a command state.
    rows("command state", commandState, {"pending", "accepted", "cancelled", "rejected"}, {"queued", "canceled"});
    rows("status", status, {"queued", "running", "succeeded", "failed", "cancelled"},
         {"Cancelled", "canceled", "Stopped"});
}

void SyncRecordsTest::enumerationsParseOnlyTheirRawValues()
{
    QFETCH(std::function<QString(const QString &)>, roundTrip);
    QFETCH(QString, raw);
    QFETCH(bool, valid);
    QCOMPARE(roundTrip(raw), valid ? raw : QString());

    // The two command states share their raw texts but are different types.
    static_assert(!std::is_convertible_v<LumoraPanelEditCommandState, LumoraExternalEditorCommandState>);
    static_assert(!std::is_convertible_v<LumoraExternalEditorCommandState, LumoraPanelEditCommandState>);
    // Building a QSet needs a qHash for LumoraPanelState. The duplicate Closed collapses into one
    // entry, leaving 2.
    const QSet<LumoraPanelState> states{LumoraPanelState::Closed, LumoraPanelState::Closed, LumoraPanelState::Expired};
    QCOMPARE(states.size(), 2);
    // Lists every backend in a fixed order: Codex, Claude, OpenCode.
    QCOMPARE(allLumoraQuickTaskBackendIdentifiers(),
             (QList<LumoraQuickTaskBackendIdentifier>{LumoraQuickTaskBackendIdentifier::Codex,
                                                      LumoraQuickTaskBackendIdentifier::Claude,
                                                      LumoraQuickTaskBackendIdentifier::OpenCode}));
}

void SyncRecordsTest::quickTaskStatusProperties_data()
{
    // Using the enum as a column type requires it to be registered as a Qt metatype.
    QTest::addColumn<LumoraQuickTaskStatus>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("active");
    QTest::newRow("queued") << LumoraQuickTaskStatus::Queued << QStringLiteral("Queued") << true;
    QTest::newRow("running") << LumoraQuickTaskStatus::Running << QStringLiteral("Running") << true;
    QTest::newRow("succeeded") << LumoraQuickTaskStatus::Succeeded << QStringLiteral("Succeeded") << false;
    QTest::newRow("failed") << LumoraQuickTaskStatus::Failed << QStringLiteral("Failed") << false;
    // Cancelled is shown as "Stopped" although its raw value is "cancelled".
    QTest::newRow("cancelled") << LumoraQuickTaskStatus::Cancelled << QStringLiteral("Stopped") << false;
}

void SyncRecordsTest::quickTaskStatusProperties()
{
    QFETCH(LumoraQuickTaskStatus, status);
    QFETCH(QString, name);
    QFETCH(bool, active);
    QCOMPARE(displayName(status), name);
    QCOMPARE(isActive(status), active);
    // For all five statuses, isFinished is exactly the opposite of isActive.
    QCOMPARE(isFinished(status), !active);
}

QTEST_GUILESS_MAIN(SyncRecordsTest)
#include "tst_syncrecords.moc"
