// SPDX-License-Identifier: MIT
// The sync coordinator at its edges, against the in-memory relay and a phone on it: many
// panel edits in one fetch and from two phones, the files an edit carries, the number of
// commands a pass takes up, failures told once, and the host record's fallbacks.
#include "SyncRig.h"

#include "agents/ScratchAttachmentImportStore.h"
#include "common/AppMetadata.h"
#include "platform/bus/ComputerName.h"

#include <QSignalSpy>

#include <cstring>

#include <sched.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::test;

namespace {

// Name of the phone-side collection where panel-edit commands and their answers are read back;
// waitForResolution and phoneRecords both take it.
const QString editing = QStringLiteral("panelEditCommands");
// Expected word for word in the resolutionMessage of an edit that is rejected because its base no
// longer matches the composer.
const QString conflictMessage = QStringLiteral("Panel changed on this computer after the iPhone edit started.");
// Expected word for word in the resolutionMessage of an edit that is accepted but not applied,
// because another edit from its phone was chosen.
const QString supersededMessage = QStringLiteral("Superseded by a newer edit.");

// One panel edit as a phone writes it; panelEdit turns it into the command object. A baseRevision
// of 1 and a baseText of "draft" match a composer just opened by openPublishedComposer with that
// text.
struct Edit {
    QString device;
    int sequence = 0;
    int secondsAfter = 0; // its requestedAt, after a fixed start
    int baseRevision = 1;
    QString baseText;
    QString text;
};

// What the phone reads back: the state, the message (empty: none) and the revision (-1: none).
struct Outcome {
    QString state;
    QString message;
    int appliedRevision = -1;
};

// An edit that took effect: accepted, no message, and the revision it produced.
Outcome applied(int revision)
{
    return {QStringLiteral("accepted"), {}, revision};
}
// Accepted but replaced by a newer edit. The revision is the composer's revision when this edit
// was reached in fetch order, not the one the winner produced.
Outcome superseded(int revision)
{
    return {QStringLiteral("accepted"), supersededMessage, revision};
}
// Rejected with no revision. The -1 matches the toInt(-1) default that editsOfOneFetch uses when
// appliedRevision is absent.
Outcome conflicting()
{
    return {QStringLiteral("rejected"), conflictMessage, -1};
}

// Converts to UTC and keeps whole seconds, with a literal Z. Two edits with the same secondsAfter
// therefore carry identical requestedAt text, which the tie rows of editsOfOneFetch rely on.
QString isoText(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// Builds the JSON command for one edit of the given panel id. requestedAt is start plus
// secondsAfter, so secondsAfter 2 gives a time two seconds after start.
QJsonObject panelEdit(const QString &panel, const Edit &edit, const QDateTime &start)
{
    return {{QStringLiteral("kind"), QStringLiteral("panel-edit")},
            {QStringLiteral("panel"), panel},
            {QStringLiteral("device"), edit.device},
            {QStringLiteral("sequence"), edit.sequence},
            {QStringLiteral("requestedAt"), isoText(start.addSecs(edit.secondsAfter))},
            {QStringLiteral("baseRevision"), edit.baseRevision},
            {QStringLiteral("baseText"), edit.baseText},
            {QStringLiteral("text"), edit.text}};
}

// Lists plain files, hidden ones included, so a leftover dot-file also fails an empty comparison.
// Directories, "." and "..", are not listed, and a directory that does not exist yields an empty
// list.
QStringList filesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden);
}

// An unreadable or missing file yields an empty array, so a comparison with expected contents
// fails instead of aborting.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Lets QTest data columns hold these lists.
Q_DECLARE_METATYPE(QList<Edit>)
Q_DECLARE_METATYPE(QList<Outcome>)

class SyncEdgeCasesTest final : public SyncRig {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void editsOfOneFetch_data();
    void editsOfOneFetch();
    void aPhoneIsTestedForConflictsUntilOneOfItsEditsApplies();
    void filesOfAnEditBecomeTheComposersOwnCopies();
    void refusedFilesLeaveTheComposerAsItWas_data();
    void refusedFilesLeaveTheComposerAsItWas();
    void aPassTakesUpAtMostAHundredCommandsOfAKind_data();
    void aPassTakesUpAtMostAHundredCommandsOfAKind();
    void failuresAreToldOncePerMessage();
    void hostRecordFallbacks_data();
    void hostRecordFallbacks();
    void aComputerWithoutAnyNameIsCalledLumora();

private:
    // Requests a sync and waits up to a minute until at least count passes have finished after the
    // call.
    void waitForPasses(int count);
    // Polls the phone's hosts collection for the running coordinator's record.
    QJsonObject announcedHost();
};

void SyncEdgeCasesTest::initTestCase()
{
    setUpRig();
}

void SyncEdgeCasesTest::cleanupTestCase()
{
    tearDownRig();
}

void SyncEdgeCasesTest::waitForPasses(int count)
{
    // The spy exists before requestSyncNow, so a pass that finishes in response to that request is
    // counted.
    QSignalSpy passes(m_coordinator.get(), &LumoraSyncCoordinator::passFinished);
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= count, 60000);
}

// Each row lists edits in written order with the outcome expected for each, then the composer text
// and the published revision left at the end.
void SyncEdgeCasesTest::editsOfOneFetch_data()
{
    QTest::addColumn<QList<Edit>>("edits");
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<int>("finalRevision");

    // The composer holds "draft" at revision 1 when the phone writes; edits are listed in the
    // order written, and fetched in the order of their request times.
    const QString a = QStringLiteral("PHONE-A");
    const QString b = QStringLiteral("PHONE-B");
    const QString draft = QStringLiteral("draft");
    // Fetched 3, 4, 5 by request time. Only sequence 5 applies, going from revision 1 to 2.
    // Sequences 3 and 4 are answered before that and report revision 1.
    QTest::newRow("one phone, sequences 3 4 5: the last applies")
        << QList<Edit>{{a, 3, 0, 1, draft, "three"}, {a, 4, 1, 1, draft, "four"}, {a, 5, 2, 1, draft, "five"}}
        << QList<Outcome>{superseded(1), superseded(1), applied(2)} << QStringLiteral("five") << 2;
    // Sequence 5 has the earliest request, so it is fetched and applied first, giving revision 2.
    // Sequences 3 and 4 come later and report 2.
    QTest::newRow("the newest sequence fetched first: the older ones see its revision")
        << QList<Edit>{{a, 5, 0, 1, draft, "five"}, {a, 3, 1, 1, draft, "three"}, {a, 4, 2, 1, draft, "four"}}
        << QList<Outcome>{applied(2), superseded(2), superseded(2)} << QStringLiteral("five") << 2;
    // Both have sequence 2. "earlier" (0 s) is fetched first and superseded at revision 1. "later"
    // (1 s), though written first, applies and gives revision 2.
    QTest::newRow("equal sequences: the later request wins")
        << QList<Edit>{{a, 2, 1, 1, draft, "later"}, {a, 2, 0, 1, draft, "earlier"}}
        << QList<Outcome>{applied(2), superseded(1)} << QStringLiteral("later") << 2;
    // Same sequence and same requestedAt, so written order decides. "first" applies at 2 and
    // "second" reports 2.
    QTest::newRow("equal sequences and times: the first fetched wins")
        << QList<Edit>{{a, 2, 0, 1, draft, "first"}, {a, 2, 0, 1, draft, "second"}}
        << QList<Outcome>{applied(2), superseded(2)} << QStringLiteral("first") << 2;
    // After A applies, the composer holds "from A" at revision 2. B's base of "draft" no longer
    // matches, so B is rejected and the text stays "from A".
    QTest::newRow("two phones on the same base: the second conflicts with the first")
        << QList<Edit>{{a, 1, 0, 1, draft, "from A"}, {b, 1, 1, 1, draft, "from B"}}
        << QList<Outcome>{applied(2), conflicting()} << QStringLiteral("from A") << 2;
    // B still names revision 1 as its base, but its baseText equals the composer's current text,
    // so it applies and gives revision 3.
    QTest::newRow("two phones, the second based on the first's text")
        << QList<Edit>{{a, 1, 0, 1, draft, "from A"}, {b, 7, 1, 1, QStringLiteral("from A"), "from B"}}
        << QList<Outcome>{applied(2), applied(3)} << QStringLiteral("from B") << 3;
    // Fetched a1, b1, a2, b2. a1 and b1 are superseded at revision 1 by their phones' newer edits.
    // a2 applies for revision 2, and b2, based on "a2", applies for revision 3.
    QTest::newRow("two phones: each one's newest edit, in fetched order")
        << QList<Edit>{{a, 1, 0, 1, draft, "a1"},
                       {b, 1, 1, 1, draft, "b1"},
                       {a, 2, 2, 1, draft, "a2"},
                       {b, 2, 3, 1, QStringLiteral("a2"), "b2"}}
        << QList<Outcome>{superseded(1), superseded(1), applied(2), applied(3)} << QStringLiteral("b2") << 3;
}

// Opens a composer holding "draft" at revision 1, writes every edit of the row in one batch, then
// checks each answer in written order, the composer text, and the published panel.
void SyncEdgeCasesTest::editsOfOneFetch()
{
    QFETCH(QList<Edit>, edits);
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(QString, finalText);
    QFETCH(int, finalRevision);

    ComposerPanelController *panel = nullptr;
    const QString id = openPublishedComposer(QStringLiteral("draft"), &panel);
    // Stopped while the phone writes, so that one fetch holds every edit.
    m_coordinator->stop();
    // Request times start ten minutes back, so every requestedAt, at most a few seconds past
    // start, lies in the past.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-600);
    QJsonArray commands;
    for (const Edit &edit : edits)
        commands.append(panelEdit(id, edit, start));
    const QStringList ids = writeBatch(commands);
    // writeBatch gives one id per command, in written order, so ids[i] belongs to edits[i] and
    // outcomes[i].
    QCOMPARE(ids.size(), edits.size());
    m_coordinator->start();

    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QJsonObject answer = waitForResolution(editing, ids.at(i));
        const QString which = QStringLiteral("edit %1 (%2)").arg(i).arg(edits.at(i).text);
        QVERIFY2(answer.value(QStringLiteral("state")).toString() == outcomes.at(i).state, qPrintable(which));
        QVERIFY2(answer.value(QStringLiteral("resolutionMessage")).toString() == outcomes.at(i).message,
                 qPrintable(which));
        // A missing appliedRevision reads as -1. The failure text adds the revision actually seen.
        QVERIFY2(answer.value(QStringLiteral("appliedRevision")).toInt(-1) == outcomes.at(i).appliedRevision,
                 qPrintable(
                     which
                     + QStringLiteral(": revision %1").arg(answer.value(QStringLiteral("appliedRevision")).toInt(-1))));
    }
    // The composer is checked as soon as the last edit is answered; the phone's panel record is
    // waited for below.
    QCOMPARE(panel->text(), finalText);
    // Published with the revision the edits left, without a further step.
    QTRY_VERIFY_WITH_TIMEOUT(
        phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("text")).toString() == finalText, 60000);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("revision")).toInt(), finalRevision);
    closeComposer(panel);
}

// Revisions run as follows: draft at 1, A applies at 2, local typing gives 3, A's stale edit
// applies at 4, B's edit on the old base conflicts, and B's edit on the current text applies at 5.
void SyncEdgeCasesTest::aPhoneIsTestedForConflictsUntilOneOfItsEditsApplies()
{
    ComposerPanelController *panel = nullptr;
    const QString id = openPublishedComposer(QStringLiteral("draft"), &panel);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // Writes one edit and waits for its answer. A failed write returns an empty object, so the
    // following checks fail on default values rather than on first() of an empty list.
    const auto send = [&](const Edit &edit) {
        const QStringList written = writeBatch({panelEdit(id, edit, start)});
        return written.isEmpty() ? QJsonObject{} : waitForResolution(editing, written.first());
    };
    const QString a = QStringLiteral("PHONE-A");
    const QString b = QStringLiteral("PHONE-B");

    QCOMPARE(send({a, 1, 0, 1, QStringLiteral("draft"), QStringLiteral("from A")})
                 .value(QStringLiteral("appliedRevision"))
                 .toInt(),
             2);
    // Typed here afterwards: one more revision for the phone to see.
    panel->setText(QStringLiteral("typed here"));
    // Waits until the phone sees revision 3, so A's next edit is written after the local change is
    // published.
    QTRY_VERIFY_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("revision")).toInt() == 3,
                             60000);

    // Phone A has had an edit applied: its next one is not tested, even on a stale base.
    QJsonObject answer = send({a, 2, 1, 2, QStringLiteral("from A"), QStringLiteral("A again")});
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("appliedRevision")).toInt(), 4);
    QCOMPARE(panel->text(), QStringLiteral("A again"));

    // Phone B has had none: tested against the composer as phone A left it.
    answer = send({b, 1, 2, 2, QStringLiteral("from A"), QStringLiteral("from B")});
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(), conflictMessage);
    QCOMPARE(panel->text(), QStringLiteral("A again"));
    // ... and tested again on its next edit, which starts from what it now sees.
    answer = send({b, 2, 3, 4, QStringLiteral("A again"), QStringLiteral("B again")});
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("appliedRevision")).toInt(), 5);
    QCOMPARE(panel->text(), QStringLiteral("B again"));
    closeComposer(panel);
}

// Two files go to the relay. An edit names both, and the test checks that the composer gets its
// own copies, that a second naming reuses them, and that a discarded copy is fetched again for
// another composer.
void SyncEdgeCasesTest::filesOfAnEditBecomeTheComposersOwnCopies()
{
    const QString notes = upload("first file");
    const QString escaping = upload("second file");
    QVERIFY(notes.startsWith(QStringLiteral("attachment-")));
    QVERIFY(escaping.startsWith(QStringLiteral("attachment-")));
    // The part after the 11-character "attachment-" prefix is the UUID that the copy's id must
    // equal.
    const QUuid notesID = *parseUuid(notes.mid(11));
    const QUuid escapingID = *parseUuid(escaping.mid(11));

    ComposerPanelController *panel = nullptr;
    const QString id = openPublishedComposer(QStringLiteral("draft"), &panel);
    QJsonObject edit =
        panelEdit(id, {QStringLiteral("PHONE-A"), 1, 0, 1, QStringLiteral("draft"), QStringLiteral("with files")},
                  QDateTime::currentDateTimeUtc());
    // The second file's name tries to lead out of the folder it is copied into.
    edit.insert(QStringLiteral("attachments"),
                QJsonArray{QJsonObject{{QStringLiteral("recordName"), notes},
                                       {QStringLiteral("filename"), QStringLiteral("notes.txt")}},
                           QJsonObject{{QStringLiteral("recordName"), escaping},
                                       {QStringLiteral("filename"), QStringLiteral("../../escape.txt")}}});
    QStringList written = writeBatch({edit});
    QCOMPARE(written.size(), 1);
    QJsonObject answer = waitForResolution(editing, written.first());
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("appliedRevision")).toInt(), 2);

    // Canonical form of the import folder. Each copy's parent folder must equal it, so
    // "../../escape.txt" lands inside it.
    const QString imported = QDir(ScratchAttachmentImportStore::importDirectory()).canonicalPath();
    const QList<ScratchAttachment> copies = panel->scratchAttachments();
    QCOMPARE(copies.size(), 2);
    // The copies keep the order in which the edit listed the files.
    QCOMPARE(copies.at(0).id, notesID);
    QCOMPARE(copies.at(1).id, escapingID);
    for (const ScratchAttachment &copy : copies) {
        QVERIFY(copy.isManagedCopy);
        QCOMPARE(QFileInfo(copy.path).canonicalPath(), imported);
    }
    QVERIFY(copies.at(0).path.endsWith(QStringLiteral("notes.txt")));
    QVERIFY(copies.at(1).path.endsWith(QStringLiteral("escape.txt")));
    QCOMPARE(contentsOf(copies.at(0).path), QByteArray("first file"));
    QCOMPARE(contentsOf(copies.at(1).path), QByteArray("second file"));
    // The opened downloads are gone once copied.
    QCOMPARE(filesIn(LumoraRelaySyncService::downloadedAttachmentsDirectory()), QStringList{});
    // The phone sees both, with the revision the edit gave.
    QJsonObject record;
    // The record is assigned inside the retry, so the last read is the one checked below.
    QTRY_VERIFY_WITH_TIMEOUT(
        (record = phoneRecord(QStringLiteral("panels"), id)).value(QStringLiteral("text")).toString()
            == QStringLiteral("with files"),
        60000);
    QCOMPARE(record.value(QStringLiteral("revision")).toInt(), 2);
    const QJsonArray listed = record.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).toObject().value(QStringLiteral("id")).toString(), uuidText(notesID));
    QCOMPARE(listed.at(1).toObject().value(QStringLiteral("id")).toString(), uuidText(escapingID));

    // Named again: the copy already made is used, not a second one.
    edit = panelEdit(id, {QStringLiteral("PHONE-A"), 2, 1, 2, QStringLiteral("with files"), QStringLiteral("again")},
                     QDateTime::currentDateTimeUtc());
    edit.insert(QStringLiteral("attachments"),
                QJsonArray{QJsonObject{{QStringLiteral("recordName"), notes},
                                       {QStringLiteral("filename"), QStringLiteral("notes.txt")}}});
    written = writeBatch({edit});
    QCOMPARE(waitForResolution(editing, written.value(0)).value(QStringLiteral("appliedRevision")).toInt(), 3);
    // The copy list is unchanged, ids and paths alike, so the reused notes copy is not made a
    // second time.
    QCOMPARE(panel->scratchAttachments(), copies);
    // The import folder still holds two files, so no extra copy was written.
    QCOMPARE(filesIn(imported).size(), 2);

    // The composer is given up and deletes its copies, as the application does on cancel. A
    // later edit of another composer naming the same file gets it again, not a missing file.
    panel->discardManagedImportedAttachments();
    QVERIFY(!QFileInfo::exists(copies.at(0).path));
    closeComposer(panel);
    ComposerPanelController *next = nullptr;
    // A fresh composer at revision 1, so this edit names base revision 1 and "next".
    const QString nextID = openPublishedComposer(QStringLiteral("next"), &next);
    edit = panelEdit(nextID,
                     {QStringLiteral("PHONE-A"), 1, 2, 1, QStringLiteral("next"), QStringLiteral("next, with notes")},
                     QDateTime::currentDateTimeUtc());
    edit.insert(QStringLiteral("attachments"),
                QJsonArray{QJsonObject{{QStringLiteral("recordName"), notes},
                                       {QStringLiteral("filename"), QStringLiteral("notes.txt")}}});
    written = writeBatch({edit});
    QCOMPARE(waitForResolution(editing, written.value(0)).value(QStringLiteral("state")).toString(),
             QStringLiteral("accepted"));
    // The deleted copy is fetched again: one attachment with the same id and the first file's
    // bytes.
    QCOMPARE(next->scratchAttachments().size(), 1);
    QCOMPARE(next->scratchAttachments().first().id, notesID);
    QCOMPARE(contentsOf(next->scratchAttachments().first().path), QByteArray("first file"));
    QCOMPARE(filesIn(LumoraRelaySyncService::downloadedAttachmentsDirectory()), QStringList{});
    next->discardManagedImportedAttachments();
    closeComposer(next);
}

// Each row lists an edit's attachments and the message its rejection must carry.
void SyncEdgeCasesTest::refusedFilesLeaveTheComposerAsItWas_data()
{
    QTest::addColumn<QJsonArray>("attachments");
    QTest::addColumn<QString>("message");

    const QString missing = QStringLiteral("attachment-") + uuidText(QUuid::createUuid());
    // uuidText's own form is accepted as a record name, as the "not on the relay" row shows.
    // Lowered, the same name is refused as invalid.
    const QString lowerCase = QStringLiteral("attachment-") + uuidText(QUuid::createUuid()).toLower();
    const QString invalidName = QStringLiteral("A Lumora Relay attachment has an invalid name.");
    const auto file = [](const QString &recordName, const QString &filename) {
        return QJsonObject{{QStringLiteral("recordName"), recordName}, {QStringLiteral("filename"), filename}};
    };
    // Has a filename and a displayName but no recordName. The rejection message names it by its
    // displayName.
    const QJsonObject withoutRecord{{QStringLiteral("filename"), QStringLiteral("IMG_0001.png")},
                                    {QStringLiteral("displayName"), QStringLiteral("Holiday photo")}};
    // A path given as the record name. Adding an id does not make it acceptable.
    QJsonObject aPath = file(QStringLiteral("../../../etc/passwd"), QStringLiteral("passwd"));
    aPath.insert(QStringLiteral("id"), uuidText(QUuid::createUuid()));

    QTest::newRow("no relay record") << QJsonArray{withoutRecord}
                                     << QStringLiteral("Holiday photo has no relay attachment record.");
    QTest::newRow("a path for a record name") << QJsonArray{aPath} << invalidName;
    QTest::newRow("a record name in lower case") << QJsonArray{file(lowerCase, QStringLiteral("a.txt"))} << invalidName;
    QTest::newRow("not on the relay") << QJsonArray{file(missing, QStringLiteral("b.txt"))}
                                      << QStringLiteral("Lumora Relay attachment %1 is missing.").arg(missing);
    // The first is fetched and kept for later, but the composer takes none of them.
    QTest::newRow("a good file, then one without record")
        << QJsonArray{QJsonObject{{QStringLiteral("recordName"), QStringLiteral("UPLOAD")},
                                  {QStringLiteral("filename"), QStringLiteral("fine.txt")}},
                      withoutRecord}
        << QStringLiteral("Holiday photo has no relay attachment record.");
}

void SyncEdgeCasesTest::refusedFilesLeaveTheComposerAsItWas()
{
    QFETCH(QJsonArray, attachments);
    QFETCH(QString, message);
    // Replaces each "UPLOAD" marker with a real record name.
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        QJsonObject entry = attachments.at(i).toObject();
        if (entry.value(QStringLiteral("recordName")).toString() == QStringLiteral("UPLOAD")) {
            entry.insert(QStringLiteral("recordName"), upload("fine"));
            attachments.replace(i, entry);
        }
    }

    ComposerPanelController *panel = nullptr;
    const QString id = openPublishedComposer(QStringLiteral("draft"), &panel);
    QJsonObject edit =
        panelEdit(id, {QStringLiteral("PHONE-A"), 1, 0, 1, QStringLiteral("draft"), QStringLiteral("with a bad file")},
                  QDateTime::currentDateTimeUtc());
    edit.insert(QStringLiteral("attachments"), attachments);
    const QStringList written = writeBatch({edit});
    QCOMPARE(written.size(), 1);
    const QJsonObject answer = waitForResolution(editing, written.first());
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(), message);

    // A refused edit changes neither the text nor the attachments, even when an earlier file of
    // the same edit was good.
    QCOMPARE(panel->text(), QStringLiteral("draft"));
    QVERIFY(panel->scratchAttachments().isEmpty());
    // The download folder is empty, even after the good file in the last row was fetched.
    QCOMPARE(filesIn(LumoraRelaySyncService::downloadedAttachmentsDirectory()), QStringList{});
    // Two more passes give any publish a chance to happen. The revision must still be 1, and the
    // refusal must not count as a sync failure.
    waitForPasses(2);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("revision")).toInt(), 1);
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
    closeComposer(panel);
}

// Each kind of command paired with the phone collection that holds its answers.
void SyncEdgeCasesTest::aPassTakesUpAtMostAHundredCommandsOfAKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("collection");
    QTest::newRow("panel edits") << QStringLiteral("panel-edit") << editing;
    QTest::newRow("external-editor commands")
        << QStringLiteral("external-editor") << QStringLiteral("externalEditorCommands");
    QTest::newRow("quick-task commands") << QStringLiteral("quick-task") << QStringLiteral("quickTaskCommands");
}

// 130 commands of one kind are written while the coordinator is stopped. The test checks that the
// first pass answering any of them answers exactly the oldest 100, that the next pass answers all
// 130, and that each command runs once.
void SyncEdgeCasesTest::aPassTakesUpAtMostAHundredCommandsOfAKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, collection);
    const int count = 130;
    const int limit = 100;

    // Panel edits: one composer and many phones, each proposing the text it holds, so that
    // every edit applies and moves the revision by one.
    ComposerPanelController *panel = nullptr;
    QString panelID;
    if (kind == QStringLiteral("panel-edit"))
        panelID = openPublishedComposer(QStringLiteral("same words"), &panel);
    // Quick tasks: counted instead of run; the session is all the coordinator needs.
    int quickTaskRuns = 0;
    QMetaObject::Connection watching;
    // The guard runs on every exit, including a failed check. It disconnects the pass watcher,
    // puts back the runner that starts tasks through m_quickTasks, and closes the composer if one
    // was opened.
    const auto restore = qScopeGuard([&] {
        disconnect(watching);
        m_coordinator->quickTaskCommandRunner =
            [this](const LumoraQuickTaskCommand &command, const QList<ScratchAttachment> &attachments) {
            return RemoteQuickTasks::start(*m_quickTasks, command, attachments);
        };
        if (panel)
            closeComposer(panel);
    });
    m_coordinator->quickTaskCommandRunner =
        [&quickTaskRuns](const LumoraQuickTaskCommand &command, const QList<ScratchAttachment> &) {
        ++quickTaskRuns;
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        session.prompt = command.prompt;
        return async::ready(session);
    };
    // The external-editor run counter is shared across tests, so only the growth from here is
    // compared.
    const int externalRunsBefore = m_externalEditorRuns;

    // Written while stopped, newest request first, so that the oldest are written last.
    m_coordinator->stop();
    // Command i is requested i seconds before newest, so index 129 is the oldest. The oldest
    // hundred are indices 30 to 129.
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-60);
    QJsonArray commands;
    for (int i = 0; i < count; ++i) {
        QJsonObject command{{QStringLiteral("kind"), kind},
                            {QStringLiteral("requestedAt"), isoText(newest.addSecs(-i))}};
        if (kind == QStringLiteral("panel-edit"))
            command = panelEdit(panelID,
                                {QStringLiteral("PHONE-%1").arg(i), 1, 0, 1, QStringLiteral("same words"),
                                 QStringLiteral("same words")},
                                newest.addSecs(-i));
        if (kind == QStringLiteral("quick-task"))
            command.insert(QStringLiteral("prompt"), QStringLiteral("task %1").arg(i));
        commands.append(command);
    }
    const QStringList ids = writeBatch(commands);
    QCOMPARE(ids.size(), count);

    // What the phone reads at the end of each pass, before the next one can start.
    QList<QSet<QString>> answeredAfterPass;
    // Collects the ids of this test's commands whose state is no longer "pending". Records from
    // earlier tests in the same collection are ignored.
    const auto answered = [&] {
        QSet<QString> done;
        for (const QJsonValue &record : phoneRecords(collection)) {
            const QJsonObject object = record.toObject();
            const QString id = object.value(QStringLiteral("id")).toString();
            if (ids.contains(id) && object.value(QStringLiteral("state")).toString() != QStringLiteral("pending"))
                done.insert(id);
        }
        return done;
    };
    // Takes a snapshot when each pass finishes. The connection is kept in watching so the guard
    // can remove it.
    watching = connect(m_coordinator.get(), &LumoraSyncCoordinator::passFinished, this,
                       [&] { answeredAfterPass.append(answered()); });
    m_coordinator->start();
    // Waits until a snapshot shows all 130 answered.
    QTRY_VERIFY_WITH_TIMEOUT(!answeredAfterPass.isEmpty() && answeredAfterPass.last().size() == count, 120000);

    // The first pass that answered any took up the oldest hundred, the next one the rest.
    const auto first = std::find_if(answeredAfterPass.cbegin(), answeredAfterPass.cend(),
                                    [](const QSet<QString> &done) { return !done.isEmpty(); });
    // Needs at least one more snapshot after the first non-empty one, for the comparison below.
    QVERIFY(first != answeredAfterPass.cend() && std::next(first) != answeredAfterPass.cend());
    QCOMPARE(first->size(), limit);
    for (int i = 0; i < count; ++i)
        QVERIFY2(first->contains(ids.at(i)) == (i >= count - limit), qPrintable(QStringLiteral("command %1").arg(i)));
    // The pass right after that one answers the remaining 30, making 130.
    QCOMPARE(std::next(first)->size(), count);

    // Each carried out once.
    if (kind == QStringLiteral("external-editor"))
        QCOMPARE(m_externalEditorRuns - externalRunsBefore, count);
    if (kind == QStringLiteral("quick-task"))
        QCOMPARE(quickTaskRuns, count);
    if (kind == QStringLiteral("panel-edit")) {
        QSet<int> revisions;
        for (const QJsonValue &record : phoneRecords(collection))
            if (ids.contains(record.toObject().value(QStringLiteral("id")).toString()))
                revisions.insert(record.toObject().value(QStringLiteral("appliedRevision")).toInt());
        // Every panel edit applies, one revision each. Starting from 1 this gives the distinct
        // revisions 2 to 131, which are 130 values.
        QCOMPARE(revisions.size(), count);
        QCOMPARE(*std::min_element(revisions.cbegin(), revisions.cend()), 2);
        QCOMPARE(*std::max_element(revisions.cbegin(), revisions.cend()), count + 1);
        QTRY_COMPARE_WITH_TIMEOUT(
            phoneRecord(QStringLiteral("panels"), panelID).value(QStringLiteral("revision")).toInt(), count + 1, 60000);
    }
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
}

// The relay is made to fail with message a, then b, then to work, then a again. syncFailed must
// fire once per change of message, three times in all, however many failing passes follow each
// change.
void SyncEdgeCasesTest::failuresAreToldOncePerMessage()
{
    QSignalSpy told(m_coordinator.get(), &LumoraSyncCoordinator::syncFailed);
    const QString a = QStringLiteral("The relay is down for maintenance.");
    const QString b = QStringLiteral("The relay is over quota.");
    // Stops the refusals and clears the collected failures, so later tests' failure checks start
    // empty.
    const auto restore = qScopeGuard([this] {
        refuseRoomRequests(std::nullopt);
        m_syncFailures.clear();
    });

    // Room requests now fail with status 503 and message a.
    refuseRoomRequests(std::pair(503, a));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 60000);
    // Three more failing passes with the same message must not raise the count; the final count
    // below proves it.
    waitForPasses(3);
    // A different status and message is told as a new failure.
    refuseRoomRequests(std::pair(500, b));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 60000);
    waitForPasses(3);
    refuseRoomRequests(std::nullopt);
    waitForPasses(3); // the last of them has worked
    // After passes that worked, message a counts as a new failure and is told a third time.
    refuseRoomRequests(std::pair(503, a));
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 3, 60000);
    waitForPasses(3);
    refuseRoomRequests(std::nullopt);
    waitForPasses(3);

    // Each signal carries the fixed title first and the relay's message second.
    QCOMPARE(told.size(), 3);
    const QStringList expected{a, b, a};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(told.at(i).at(0).toString(), QStringLiteral("Lumora Relay sync failed."));
        QCOMPARE(told.at(i).at(1).toString(), expected.at(i));
    }
}

// The host record the phone reads for the running coordinator, once it is there.
QJsonObject SyncEdgeCasesTest::announcedHost()
{
    // Polls for up to a minute. On timeout it warns and returns an empty object, so the caller's
    // checks fail on missing values.
    QJsonObject host;
    const QString id = uuidText(m_coordinator->hostID());
    if (!QTest::qWaitFor([&] { return !(host = phoneRecord(QStringLiteral("hosts"), id)).isEmpty(); }, 60000))
        qWarning("host %s never announced", qPrintable(id));
    return host;
}

// Each row gives the stored host id (Undefined means the key is absent), the package description,
// whether the stored id survives, and the appVersion the phone must read.
void SyncEdgeCasesTest::hostRecordFallbacks_data()
{
    QTest::addColumn<QJsonValue>("storedHostID");
    QTest::addColumn<QVariantMap>("package");
    QTest::addColumn<bool>("keepsStoredID");
    QTest::addColumn<QString>("appVersion");

    const QJsonValue none(QJsonValue::Undefined);
    const QVariantMap versions{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.4")},
                               {QStringLiteral("CFBundleVersion"), QStringLiteral("240")}};
    // A valid UUID string is kept as the host id.
    QTest::newRow("a stored id") << QJsonValue(uuidText(QUuid::createUuid())) << versions << true
                                 << QStringLiteral("2.4");
    QTest::newRow("no stored id") << none << versions << false << QStringLiteral("2.4");
    QTest::newRow("a stored id that is no UUID")
        << QJsonValue(QStringLiteral("not-a-uuid")) << versions << false << QStringLiteral("2.4");
    QTest::newRow("a stored number") << QJsonValue(42) << versions << false << QStringLiteral("2.4");
    // Without a short version, the bundle version "240" is announced.
    QTest::newRow("no short version") << none << QVariantMap{{QStringLiteral("CFBundleVersion"), QStringLiteral("240")}}
                                      << false << QStringLiteral("240");
    // Whitespace-only and empty versions count as missing, so "0.0.0" is announced.
    QTest::newRow("blank versions") << none
                                    << QVariantMap{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("  ")},
                                                   {QStringLiteral("CFBundleVersion"), QString()}}
                                    << false << QStringLiteral("0.0.0");
    QTest::newRow("no versions") << none << QVariantMap{} << false << QStringLiteral("0.0.0");
}

// Rebuilds the coordinator on a chosen stored host id and package description, then checks the id
// it takes, the id it stores, and the host record it announces.
void SyncEdgeCasesTest::hostRecordFallbacks()
{
    QFETCH(QJsonValue, storedHostID);
    QFETCH(QVariantMap, package);
    QFETCH(bool, keepsStoredID);
    QFETCH(QString, appVersion);

    // The room belongs to the host id stored now; every other row comes back to it.
    UserDefaults &defaults = UserDefaults::standard();
    const QJsonValue roomHostID = defaults.value(SyncHostIdentity::hostIDKey);
    // The package description in use now, put back on exit.
    const QVariantMap builtIn = AppMetadata::packageDescription();
    // Puts the room's own host id and the built-in description back before making a coordinator
    // again, so later tests run against the original room.
    const auto restore = qScopeGuard([&] {
        m_coordinator.reset();
        defaults.setValue(SyncHostIdentity::hostIDKey, roomHostID);
        AppMetadata::setPackageDescription(builtIn);
        makeCoordinator();
    });

    // The coordinator is dropped before the settings change and made again after, so the new one
    // reads them when it is built.
    m_coordinator.reset();
    if (storedHostID.isUndefined())
        defaults.remove(SyncHostIdentity::hostIDKey);
    else
        defaults.setValue(SyncHostIdentity::hostIDKey, storedHostID);
    AppMetadata::setPackageDescription(package);
    makeCoordinator();

    const QUuid hostID = m_coordinator->hostID();
    QVERIFY(!hostID.isNull());
    if (keepsStoredID)
        QCOMPARE(uuidText(hostID), storedHostID.toString());
    else
        QVERIFY(uuidText(hostID) != storedHostID.toString());
    // A new id is stored at once, so the next start finds the same one.
    QCOMPARE(defaults.string(SyncHostIdentity::hostIDKey), std::optional(uuidText(hostID)));
    const QJsonObject host = announcedHost();
    QCOMPARE(host.value(QStringLiteral("appVersion")).toString(), appVersion);
    // The device name is whatever ComputerName::current reports on this machine.
    QCOMPARE(host.value(QStringLiteral("deviceName")).toString(), ComputerName::current());
    // Every row expects the same fixed device id.
    QCOMPARE(host.value(QStringLiteral("deviceID")).toString(), QStringLiteral("DEVICE-SYNC-TEST"));
}

void SyncEdgeCasesTest::aComputerWithoutAnyNameIsCalledLumora()
{
    // The host name is emptied in a namespace of this thread's own (which needs root), so
    // the machine keeps its name. Without a pretty name either, the computer is "Lumora".
    char original[256] = {};
    // The buffer is zeroed and one byte short, so the name stays terminated even if it is cut off.
    QVERIFY(gethostname(original, sizeof original - 1) == 0);
    // The test skips unless both a private UTS namespace and an empty host name can be had. A zero
    // length gives the empty name.
    if (unshare(CLONE_NEWUTS) != 0 || sethostname("", 0) != 0)
        QSKIP("This test needs to give itself a host name of its own (root).");
    // Puts the original name back in the private namespace when the test ends.
    const auto restore = qScopeGuard([&] { sethostname(original, strlen(original)); });
    // Confirms that Qt now reads an empty host name.
    QCOMPARE(QSysInfo::machineHostName(), QString());
    if (ComputerName::current() != QLatin1String("Lumora"))
        QSKIP("This computer has a pretty host name, which stands before the host name.");

    // The second pass from now began after the change.
    waitForPasses(2);
    // Once such a pass has run, the announced deviceName is the fallback.
    QCOMPARE(announcedHost().value(QStringLiteral("deviceName")).toString(), QStringLiteral("Lumora"));
}

QTEST_MAIN(SyncEdgeCasesTest)
#include "tst_syncedgecases.moc"
