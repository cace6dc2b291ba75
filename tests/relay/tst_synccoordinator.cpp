// SPDX-License-Identifier: MIT
// The sync coordinator against the in-memory relay, with a second relay client as the phone:
// real composers (offscreen), the real quick-task manager running the fake assistant, room
// secrets in the session's keyring.
#include "SyncRig.h"

#include "composer/ComposerTextView.h"

#include <QScopeGuard>
#include <QSignalSpy>

using namespace lumora;
using namespace lumora::test;

namespace {

// A quick task from the phone with one picture it uploaded.
QJsonObject quickTask(const QString &prompt, const QString &recordName)
{
    // The attachment names the file by its relay record name, as returned by upload(); the
    // missing-file case in the attachment test changes only this name, so a name the relay does
    // not hold is what gets that command rejected.
    const QJsonObject photo{{QStringLiteral("recordName"), recordName},
                            {QStringLiteral("filename"), QStringLiteral("photo.png")},
                            {QStringLiteral("isImage"), true}};
    // The command is told apart by its kind, and carries the prompt and a one-element attachments
    // array.
    return {{QStringLiteral("kind"), QStringLiteral("quick-task")},
            {QStringLiteral("prompt"), prompt},
            {QStringLiteral("attachments"), QJsonArray{photo}}};
}

} // namespace

// Each private slot is a QTest test function, run in the order declared here. All of them share
// one rig, set up once before the first and torn down once after the last. So whatever one test
// leaves behind (open composers, body limits, a swapped provider) is met by the next. That is why
// tests close their composers and restore what they changed, and why the test that stops the
// coordinator comes last.
class SyncCoordinatorTest final : public SyncRig {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hostIsAnnouncedWithinOnePass();
    void openComposersAppearWithTheirRevisionAndCloseAfterwards();
    void phoneEditsLandInAnOpenComposer();
    void submitAndCancelFromThePhone();
    void phoneQuickTaskRunsWithItsAttachmentAndItsSnapshotFollows();
    void onlyTheNewestTwentyTasksArePublished();
    void aReplayedCommandIsNotCarriedOutAgainAfterARestart();
    void aComposerTooLargeForTheRelayIsToldOnceAndHoldsNothingBack_data();
    void aComposerTooLargeForTheRelayIsToldOnceAndHoldsNothingBack();
    void aComposerTooLargeForTheRelayCanStillBeCancelledFromThePhone_data();
    void aComposerTooLargeForTheRelayCanStillBeCancelledFromThePhone();
    void stopLetsTheHostExpireAtOnce();
};

void SyncCoordinatorTest::initTestCase()
{
    // The rig is built once for the whole class, not once per test function.
    setUpRig();
}

void SyncCoordinatorTest::cleanupTestCase()
{
    tearDownRig();
}

void SyncCoordinatorTest::hostIsAnnouncedWithinOnePass()
{
    // host is assigned inside the retried condition, so the record that finally passed is the one
    // checked below.
    QJsonObject host;
    // QTRY_VERIFY_WITH_TIMEOUT keeps processing events and re-evaluating the expression until it
    // holds or 60000 ms have passed.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(host = phoneRecord(QStringLiteral("hosts"), uuidText(m_coordinator->hostID()))).isEmpty(), 60000);
    // A running host announces a lifetime of 20 seconds: seen at t, it expires at t + 20 s.
    // Compare this with the zero lifetime that stop() leaves.
    QCOMPARE(dateOf(host, "lastSeenAt").secsTo(dateOf(host, "expiresAt")), 20);
    QCOMPARE(host.value(QStringLiteral("deviceID")).toString(), QStringLiteral("DEVICE-SYNC-TEST"));
    // Only the number of advertised capabilities is pinned here, not which they are.
    QCOMPARE(host.value(QStringLiteral("supportedCapabilities")).toArray().size(), 6);
    // m_syncFailures collects the coordinator's failure texts; any entry fails the test, and the
    // message shows all of them joined by newlines.
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
}

void SyncCoordinatorTest::openComposersAppearWithTheirRevisionAndCloseAfterwards()
{
    ComposerPanelController *kept = openComposer(QStringLiteral("first words"));
    ComposerPanelController *closing = openComposer(QStringLiteral("short-lived"));
    const QString keptID = uuidText(kept->syncIdentifier());
    const QString closingID = uuidText(closing->syncIdentifier());
    // requestSyncNow asks for a pass without waiting for the periodic one; the result still
    // arrives asynchronously, hence the polling waits.
    m_coordinator->requestSyncNow();
    QJsonObject record;
    QTRY_VERIFY_WITH_TIMEOUT(
        (record = phoneRecord(QStringLiteral("panels"), keptID)).value(QStringLiteral("revision")).toInt() == 1, 60000);
    QCOMPARE(record.value(QStringLiteral("text")).toString(), QStringLiteral("first words"));
    // A composer opened without the second argument is published as quickTask, titled Quick Task;
    // the ones opened with true show up titled Terminal.
    QCOMPARE(record.value(QStringLiteral("panelKind")).toString(), QStringLiteral("quickTask"));
    QCOMPARE(record.value(QStringLiteral("title")).toString(), QStringLiteral("Quick Task"));
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), closingID).isEmpty(), 60000);

    // Typed on this computer: one more revision, however many changes.
    kept->textView()->insertPlainText(QStringLiteral(" and"));
    kept->textView()->insertPlainText(QStringLiteral(" more"));
    QTRY_VERIFY_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), keptID).value(QStringLiteral("text")).toString()
                                 == QStringLiteral("first words and more"),
                             60000);
    // This is checked after the combined text arrived: had each insert been published on its own,
    // the revision would read 3 here.
    QCOMPARE(phoneRecord(QStringLiteral("panels"), keptID).value(QStringLiteral("revision")).toInt(), 2);

    // Closing does not delete the phone's record. It stays, with state closed and its revision
    // unchanged at 1.
    closeComposer(closing);
    QTRY_COMPARE_WITH_TIMEOUT(
        phoneRecord(QStringLiteral("panels"), closingID).value(QStringLiteral("state")).toString(),
        QStringLiteral("closed"), 60000);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), closingID).value(QStringLiteral("revision")).toInt(), 1);
    // Closing one composer leaves the other's state at editing.
    QCOMPARE(phoneRecord(QStringLiteral("panels"), keptID).value(QStringLiteral("state")).toString(),
             QStringLiteral("editing"));
    closeComposer(kept);
}

void SyncCoordinatorTest::phoneEditsLandInAnOpenComposer()
{
    ComposerPanelController *panel = openComposer(QStringLiteral("draft"));
    const QString id = uuidText(panel->syncIdentifier());
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("revision")).toInt() == 1,
                             60000);

    // Applied: based on what the phone saw.
    const QString applied =
        writeCommand(phoneEdit(id, 1, QStringLiteral("draft"), QStringLiteral("from the phone"), 1));
    // The arguments read, as the case comments here show, as base revision 1 and base text draft
    // (what the phone saw), the new text, and edit sequence 1. The answer is the resolved command
    // record.
    QJsonObject answer = waitForResolution(QStringLiteral("panelEditCommands"), applied);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    // The accepted edit becomes revision 2, on top of the revision 1 the phone based it on.
    QCOMPARE(answer.value(QStringLiteral("appliedRevision")).toInt(), 2);
    QCOMPARE(panel->text(), QStringLiteral("from the phone"));
    QTRY_COMPARE_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("revision")).toInt(), 2,
                              60000);

    // Superseded: a sequence not above the one applied.
    const QString stale = writeCommand(phoneEdit(id, 1, QStringLiteral("draft"), QStringLiteral("stale"), 1));
    answer = waitForResolution(QStringLiteral("panelEditCommands"), stale);
    // A superseded edit still resolves as accepted; only the message differs, and the text is left
    // alone.
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(),
             QStringLiteral("Superseded by a newer edit."));
    QCOMPARE(panel->text(), QStringLiteral("from the phone"));

    // Conflict: the first edit of a phone on a composer changed here since the phone's base.
    ComposerPanelController *other = openComposer(QStringLiteral("seen on the phone"));
    const QString otherID = uuidText(other->syncIdentifier());
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), otherID).isEmpty(), 60000);
    // The text is changed here after the phone has the record, so the host's copy has moved past
    // the phone's base.
    other->setText(QStringLiteral("changed here"));
    const QString conflicting =
        writeCommand(phoneEdit(otherID, 0, QStringLiteral("seen on the phone"), QStringLiteral("overwrite"), 5));
    answer = waitForResolution(QStringLiteral("panelEditCommands"), conflicting);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(),
             QStringLiteral("Panel changed on this computer after the iPhone edit started."));
    QCOMPARE(other->text(), QStringLiteral("changed here"));

    // A revision at the top of its range cannot grow.
    const QString overflowing = writeCommand(phoneEdit(otherID, std::numeric_limits<qint64>::max(),
                                                       QStringLiteral("changed here"), QStringLiteral("wrapped"), 6));
    answer = waitForResolution(QStringLiteral("panelEditCommands"), overflowing);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(other->text(), QStringLiteral("changed here"));
    closeComposer(panel);
    closeComposer(other);
}

void SyncCoordinatorTest::submitAndCancelFromThePhone()
{
    // Passing true opens a terminal composer (titled Terminal below); the third, opened without
    // it, is a quick-task composer. m_shell records what is delivered and how many cancellations
    // arrive.
    ComposerPanelController *submitted = openComposer(QStringLiteral("git status"), true);
    ComposerPanelController *cancelled = openComposer(QStringLiteral("rm -rf build"), true);
    ComposerPanelController *quickTask = openComposer(QStringLiteral("not for the terminal"));
    const QString submittedID = uuidText(submitted->syncIdentifier());
    const QString cancelledID = uuidText(cancelled->syncIdentifier());
    const QString quickTaskID = uuidText(quickTask->syncIdentifier());
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), quickTaskID).isEmpty(), 60000);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), submittedID).value(QStringLiteral("title")).toString(),
             QStringLiteral("Terminal"));

    // The action submit delivers the edit's new text, git log, to the shell, not the composer's
    // original git status.
    const QString submit = writeCommand(phoneEdit(submittedID, 1, QStringLiteral("git status"),
                                                  QStringLiteral("git log"), 1, QStringLiteral("submit")));
    // For cancel the new text is not checked; only the cancellation count and the panel's state
    // are.
    const QString cancel = writeCommand(phoneEdit(cancelledID, 1, QStringLiteral("rm -rf build"),
                                                  QStringLiteral("ignored"), 1, QStringLiteral("cancel")));
    // The same cancel sent to a quick-task composer must be refused.
    const QString refused = writeCommand(phoneEdit(quickTaskID, 1, QStringLiteral("not for the terminal"),
                                                   QStringLiteral("x"), 1, QStringLiteral("cancel")));
    // All three commands are written before any answer is awaited, and each resolves on its own.
    QCOMPARE(waitForResolution(QStringLiteral("panelEditCommands"), submit).value(QStringLiteral("state")).toString(),
             QStringLiteral("accepted"));
    // Exactly one delivery: the cancel adds nothing to delivered.
    QCOMPARE(m_shell.delivered, QStringList{QStringLiteral("git log")});
    QCOMPARE(phoneRecord(QStringLiteral("panels"), submittedID).value(QStringLiteral("state")).toString(),
             QStringLiteral("submitted"));

    const QJsonObject cancelAnswer = waitForResolution(QStringLiteral("panelEditCommands"), cancel);
    QCOMPARE(cancelAnswer.value(QStringLiteral("resolutionMessage")).toString(), QStringLiteral("Panel cancelled."));
    QCOMPARE(m_shell.cancellations, 1);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), cancelledID).value(QStringLiteral("state")).toString(),
             QStringLiteral("cancelled"));

    const QJsonObject refusal = waitForResolution(QStringLiteral("panelEditCommands"), refused);
    QCOMPARE(refusal.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(refusal.value(QStringLiteral("resolutionMessage")).toString(),
             QStringLiteral("This panel cannot be cancelled from iPhone."));
    // Rejected, so the quick-task composer's text is untouched.
    QCOMPARE(quickTask->text(), QStringLiteral("not for the terminal"));
    closeComposer(quickTask);
}

void SyncCoordinatorTest::phoneQuickTaskRunsWithItsAttachmentAndItsSnapshotFollows()
{
    // upload stores the bytes on the relay and returns the record name, prefixed attachment-.
    const QString recordName = upload("not really a picture");
    QVERIFY(recordName.startsWith(QStringLiteral("attachment-")));
    // The prompt holds a newline, which the snapshot's promptSummary later shows collapsed to a
    // space.
    const QString commandID = writeCommand(quickTask(QStringLiteral("Describe\nthe photo"), recordName));

    const QJsonObject answer = waitForResolution(QStringLiteral("quickTaskCommands"), commandID);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    std::optional<QuickTaskSession> session;
    // The session is found by its prompt among the quick-task manager's sessions; if several
    // match, the last one is kept.
    for (const QuickTaskSession &each : m_quickTasks->sessions())
        if (each.prompt == QStringLiteral("Describe\nthe photo"))
            session = each;
    QVERIFY(session);
    QCOMPARE(session->attachments.size(), 1);
    // The attachment was turned into a managed local copy, and its bytes must equal exactly what
    // was uploaded.
    QVERIFY(session->attachments.first().isManagedCopy);
    QFile copy(session->attachments.first().path);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("not really a picture"));

    // The snapshot carries the command's id and follows the task to its end.
    QJsonObject snapshot;
    // The snapshot is looked up under the session's id, and polled until its status reaches
    // succeeded.
    QTRY_VERIFY_WITH_TIMEOUT((snapshot = phoneRecord(QStringLiteral("quickTaskSnapshots"), uuidText(session->id)))
                                     .value(QStringLiteral("status"))
                                     .toString()
                                 == QStringLiteral("succeeded"),
                             60000);
    // commandID ties the snapshot back to the phone's command.
    QCOMPARE(snapshot.value(QStringLiteral("commandID")).toString(), commandID);
    QCOMPARE(snapshot.value(QStringLiteral("promptSummary")).toString(), QStringLiteral("Describe the photo"));
    // The fake assistant's final response begins with Final answer.
    QVERIFY(snapshot.value(QStringLiteral("finalResponse")).toString().startsWith(QStringLiteral("Final answer")));

    // A file the relay does not have: rejected, and a failed snapshot tells the phone why.
    const QString missing =
        writeCommand(quickTask(QStringLiteral("Lost"), QStringLiteral("attachment-") + uuidText(QUuid::createUuid())));
    QCOMPARE(waitForResolution(QStringLiteral("quickTaskCommands"), missing).value(QStringLiteral("state")).toString(),
             QStringLiteral("rejected"));
    // This failed snapshot is found under the command's id, not a session id.
    QTRY_COMPARE_WITH_TIMEOUT(
        phoneRecord(QStringLiteral("quickTaskSnapshots"), missing).value(QStringLiteral("status")).toString(),
        QStringLiteral("failed"), 60000);
}

void SyncCoordinatorTest::onlyTheNewestTwentyTasksArePublished()
{
    // 25 finished tasks, newer than every task run so far, listed oldest first; each one second
    // after the other, so that the order does not depend on when they were made.
    QList<QuickTaskSession> finished;
    // Starting an hour ahead makes all 25 newer than any task actually run.
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(3600);
    for (int i = 0; i < 25; ++i) {
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        session.prompt = QStringLiteral("task %1").arg(i);
        // Task i starts at base + i and finishes at base + i + 1, so task 0 is the oldest and task
        // 24 the newest.
        session.startedAt = base.addSecs(i);
        session.finishedAt = base.addSecs(i + 1);
        session.status = QuickTaskSession::Status::Succeeded;
        finished.append(session);
    }
    // The provider now returns the real sessions plus the 25; finished is captured by value, so
    // the list stays alive inside the lambda.
    m_coordinator->quickTaskSessionsProvider = [this, finished] { return m_quickTasks->sessions() + finished; };
    m_coordinator->requestSyncNow();
    // The spy starts counting only here, so a pass already under way may count as the first. Two
    // finished passes guarantee at least one whole pass that began after the provider was swapped.
    QSignalSpy passes(m_coordinator.get(), &LumoraSyncCoordinator::passFinished);
    QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= 2, 60000);
    const QJsonArray snapshots = phoneRecords(QStringLiteral("quickTaskSnapshots"));
    // For 25 tasks and a limit of twenty, i < 5 (tasks 0 to 4, the oldest five) must be absent and
    // tasks 5 to 24 present. The prompt names the failing task.
    for (int i = 0; i < 25; ++i)
        QVERIFY2(recordWithID(snapshots, uuidText(finished.at(i).id)).isEmpty() == (i < 5),
                 qPrintable(finished.at(i).prompt));
    // The plain provider is restored, so later passes see only real sessions.
    m_coordinator->quickTaskSessionsProvider = [this] { return m_quickTasks->sessions(); };
}

void SyncCoordinatorTest::aReplayedCommandIsNotCarriedOutAgainAfterARestart()
{
    // Runs are counted relative to this point, since earlier tests share the counter.
    const int before = m_externalEditorRuns;
    // writeCommand returns the id of the command record it wrote.
    const QString commandID = writeCommand({{QStringLiteral("kind"), QStringLiteral("external-editor")}});
    const QJsonObject answer = waitForResolution(QStringLiteral("externalEditorCommands"), commandID);
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(),
             QStringLiteral("Terminal external editor requested."));
    QCOMPARE(m_externalEditorRuns, before + 1);

    // A new start of the application; the relay then serves the command's old, pending copy.
    m_coordinator.reset();
    // Written again under the same id, so the relay offers the already handled command as pending
    // once more.
    QCOMPARE(
        writeCommand({{QStringLiteral("kind"), QStringLiteral("external-editor")}, {QStringLiteral("id"), commandID}}),
        commandID);
    // A new coordinator starts as after a restart; two finished passes give it time to see the
    // pending command.
    makeCoordinator();
    QSignalSpy finished(m_coordinator.get(), &LumoraSyncCoordinator::passFinished);
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2, 60000);
    // The count must not move, although the relay serves the command as pending.
    QCOMPARE(m_externalEditorRuns, before + 1);
    // The new coordinator neither runs it nor answers it again, so the record stays pending.
    QCOMPARE(phoneRecord(QStringLiteral("externalEditorCommands"), commandID).value(QStringLiteral("state")).toString(),
             QStringLiteral("pending"));
}

// The two ways a relay refuses a body too large: a 413 with its words, or closing the
// connection while the body is sent, with none (the told text then gives the record's size).
static void refusalsOfTooLargeBodies()
{
    // Each row feeds the QFETCH pair in both too-large tests.
    QTest::addColumn<bool>("closesConnection");
    QTest::addColumn<QString>("told");
    QTest::newRow("answered 413") << false << QStringLiteral("Records are limited to 64 KiB.");
    // The * is a wildcard for the size the message names, matched through
    // wildcardToRegularExpression.
    QTest::newRow("connection closed mid-upload")
        << true
        << QStringLiteral("Lumora Relay refused a record of *: it closed the connection while the record "
                          "was being sent.");
}

void SyncCoordinatorTest::aComposerTooLargeForTheRelayIsToldOnceAndHoldsNothingBack_data()
{
    refusalsOfTooLargeBodies();
}

void SyncCoordinatorTest::aComposerTooLargeForTheRelayIsToldOnceAndHoldsNothingBack()
{
    QFETCH(bool, closesConnection);
    QFETCH(QString, told);
    // The wildcard pattern is anchored at both ends, so a failure counts only if its whole text
    // fits told.
    const QRegularExpression reason(QRegularExpression::wildcardToRegularExpression(told));
    // Bodies over 65536 bytes are refused, with the 413 message or by closing the connection, as
    // the row chooses.
    m_double.limitBodies(
        InMemoryRelay::BodyLimit{65536, QStringLiteral("Records are limited to 64 KiB."), closesConnection});
    // The count of refusal messages so far; "told once" means this stays 1.
    const auto toldCount = [&] { return int(m_syncFailures.filter(reason).size()); };
    // The huge one comes first in the pass; the rest of the pass goes on after its refusal.
    ComposerPanelController *huge = openComposer(QString(100000, QLatin1Char('x')));
    ComposerPanelController *small = openComposer(QStringLiteral("small words"));
    const QString hugeID = uuidText(huge->syncIdentifier());
    const QString smallID = uuidText(small->syncIdentifier());
    // The tests after this one meet no limit and no composer of this one, whatever fails here.
    const auto restore = qScopeGuard([&] {
        m_double.limitBodies(std::nullopt);
        closeComposer(huge);
        closeComposer(small);
    });
    // The relay's count of write attempts for the huge record, refused ones included.
    const auto hugeWrites = [&] { return m_double.recordWrites(QStringLiteral("panels"), hugeID); };
    QSignalSpy passes(m_coordinator.get(), &LumoraSyncCoordinator::passFinished);
    // The spy is cleared first, so the wait counts only passes finishing from now on.
    const auto waitForPasses = [&](int count) {
        passes.clear();
        QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= count, 60000);
    };
    m_coordinator->requestSyncNow();
    QTRY_COMPARE_WITH_TIMEOUT(toldCount(), 1, 60000);
    // The small composer is published in the same pass despite the huge one's refusal.
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), smallID).isEmpty(), 60000);

    // A quick task from the phone runs, and its snapshot follows it to its end meanwhile.
    const QString commandID = writeCommand(
        {{QStringLiteral("kind"), QStringLiteral("quick-task")}, {QStringLiteral("prompt"), QStringLiteral("Go on")}});
    QCOMPARE(
        waitForResolution(QStringLiteral("quickTaskCommands"), commandID).value(QStringLiteral("state")).toString(),
        QStringLiteral("accepted"));
    const auto snapshotStatus = [&] {
        for (const QJsonValue &snapshot : phoneRecords(QStringLiteral("quickTaskSnapshots")))
            if (snapshot.toObject().value(QStringLiteral("commandID")).toString() == commandID)
                return snapshot.toObject().value(QStringLiteral("status")).toString();
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(snapshotStatus(), QStringLiteral("succeeded"), 60000);

    // Unchanged, it is not sent again and not told again; the small one keeps being published.
    small->setText(QStringLiteral("small words, changed"));
    // Three passes with the huge one unchanged: enough to show it is not retried.
    waitForPasses(3);
    QCOMPARE(hugeWrites(), 1);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), smallID).value(QStringLiteral("text")).toString(),
             QStringLiteral("small words, changed"));
    // Nothing of the huge composer has reached the phone.
    QVERIFY(phoneRecord(QStringLiteral("panels"), hugeID).isEmpty());

    // Changed but still too large: sent once more, not told again.
    huge->setText(QString(100001, QLatin1Char('x')));
    waitForPasses(3);
    // The changed content is tried once more, yet the refusal is not told again.
    QCOMPARE(hugeWrites(), 2);
    QCOMPARE(toldCount(), 1);

    // Small enough now: it reaches the phone, as its first revision.
    huge->setText(QStringLiteral("cut down"));
    QJsonObject record;
    QTRY_COMPARE_WITH_TIMEOUT((record = phoneRecord(QStringLiteral("panels"), hugeID)).value(QStringLiteral("text")),
                              QJsonValue(QStringLiteral("cut down")), 60000);
    // Refused writes used up no revisions: the first accepted one is still revision 1.
    QCOMPARE(record.value(QStringLiteral("revision")).toInt(), 1);
    // Three attempts in all: the two refused and the one accepted.
    QCOMPARE(hugeWrites(), 3);
    QCOMPARE(toldCount(), 1);

    // The expected refusals are removed; any failure still left is unexpected.
    m_syncFailures.removeIf([&](const QString &failure) { return reason.match(failure).hasMatch(); });
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
}

void SyncCoordinatorTest::aComposerTooLargeForTheRelayCanStillBeCancelledFromThePhone_data()
{
    refusalsOfTooLargeBodies();
}

void SyncCoordinatorTest::aComposerTooLargeForTheRelayCanStillBeCancelledFromThePhone()
{
    QFETCH(bool, closesConnection);
    QFETCH(QString, told);
    const QRegularExpression reason(QRegularExpression::wildcardToRegularExpression(told));
    // A terminal composer, since only those accept cancel from the phone.
    ComposerPanelController *panel = openComposer(QStringLiteral("make test"), true);
    const QString id = uuidText(panel->syncIdentifier());
    const auto restore = qScopeGuard([&] {
        m_double.limitBodies(std::nullopt);
        // The cancel may already have removed the panel, so it is closed only if still listed.
        if (m_panels.contains(panel))
            closeComposer(panel);
    });
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), id).isEmpty(), 60000);

    // Grown past what the relay takes after the phone saw it; the phone cancels what it saw.
    m_double.limitBodies(
        InMemoryRelay::BodyLimit{65536, QStringLiteral("Records are limited to 64 KiB."), closesConnection});
    panel->setText(QString(100000, QLatin1Char('x')));
    // The grown text has been refused exactly once before the phone acts.
    QTRY_COMPARE_WITH_TIMEOUT(int(m_syncFailures.filter(reason).size()), 1, 60000);
    const int cancellationsBefore = m_shell.cancellations;
    // The cancel is based on what the phone saw, not the 100000 characters the host now holds.
    const QString cancel = writeCommand(
        phoneEdit(id, 1, QStringLiteral("make test"), QStringLiteral("ignored"), 1, QStringLiteral("cancel")));
    const QJsonObject answer = waitForResolution(QStringLiteral("panelEditCommands"), cancel);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(), QStringLiteral("Panel cancelled."));
    QCOMPARE(m_shell.cancellations, cancellationsBefore + 1);
    // The phone sees the end of the panel, with the text it last saw.
    const QJsonObject record = phoneRecord(QStringLiteral("panels"), id);
    QCOMPARE(record.value(QStringLiteral("state")).toString(), QStringLiteral("cancelled"));
    QCOMPARE(record.value(QStringLiteral("text")).toString(), QStringLiteral("make test"));

    m_syncFailures.removeIf([&](const QString &failure) { return reason.match(failure).hasMatch(); });
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
}

void SyncCoordinatorTest::stopLetsTheHostExpireAtOnce()
{
    const QString hostID = uuidText(m_coordinator->hostID());
    // stop returns a future for the last write to the relay; isStarted is false at once, before
    // that write completes.
    const QFuture<void> sent = m_coordinator->stop();
    QVERIFY(!m_coordinator->isStarted());
    // Once the relay has answered the last record, the phone sees the host gone.
    QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 60000);
    const QJsonObject host = phoneRecord(QStringLiteral("hosts"), hostID);
    // lastSeenAt equal to expiresAt is a lifetime of zero, against the 20 seconds while running.
    QCOMPARE(dateOf(host, "lastSeenAt"), dateOf(host, "expiresAt"));
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
}

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(SyncCoordinatorTest)
#include "tst_synccoordinator.moc"
