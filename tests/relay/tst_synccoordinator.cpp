// SPDX-License-Identifier: MIT
// The sync coordinator against the relay double over HTTPS, with the phone simulator as the
// phone: real composers (offscreen), the real quick-task manager running the fake assistant,
// room secrets in the session's keyring.
#include "RelayDouble.h"
#include "../sync/RelayTestSupport.h"

#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "agents/RemoteQuickTasks.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"
#include "lumora/Async.h"
#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/relay/NetworkRelayTransport.h"

#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;
using lumora::test::await;

namespace {

const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");

QJsonObject recordWithID(const QJsonArray &records, const QString &id)
{
    for (const QJsonValue &record : records)
        if (record.toObject().value(QStringLiteral("id")).toString() == id)
            return record.toObject();
    return {};
}

QDateTime dateOf(const QJsonObject &record, const char *key)
{
    return QDateTime::fromString(record.value(QLatin1String(key)).toString(), Qt::ISODate);
}

// Stands in for the shell behind a composer opened for a terminal window: records what it
// would deliver or cancel, and closes the composer as the shell does.
class TerminalShell final : public QObject, public ComposerPanelControllerDelegate {
public:
    QStringList delivered;
    int cancellations = 0;
    std::function<void(ComposerPanelController *)> closed;
    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &, const QList<ScratchAttachment> &,
                                          const std::optional<QuickTaskPreset> &,
                                          const std::optional<ComposerRequest> &) override
    {
    }
    QFuture<void> submitRemoteTerminalText(const QString &text, ComposerPanelController *panel,
                                           const ComposerRequest &) override
    {
        delivered.append(text);
        closed(panel);
        return async::ready();
    }
    void composerPanelControllerDidCancel(ComposerPanelController *panel, const std::optional<ComposerRequest> &) override
    {
        ++cancellations;
        closed(panel);
    }
};

} // namespace

class SyncCoordinatorTest final : public QObject {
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
    void stopLetsTheHostExpireAtOnce();

private:
    void makeCoordinator();
    ComposerPanelController *openComposer(const QString &text, bool forTerminal = false);
    void closeComposer(ComposerPanelController *panel);
    QString writeCommand(const QStringList &arguments);
    QJsonObject phoneRecord(const QString &collection, const QString &id) const;
    QJsonObject waitForResolution(const QString &collection, const QString &id);

    QTemporaryDir m_dir;
    lumora::test::RelayDouble m_double;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<NetworkRelayTransport> m_transport;
    LibsecretSecretStore m_keyring;
    std::unique_ptr<LumoraRelaySyncService> m_relay;
    std::unique_ptr<QuickTaskManager> m_quickTasks;
    std::unique_ptr<LumoraSyncCoordinator> m_coordinator;
    QList<ComposerPanelController *> m_panels;
    TerminalShell m_shell;
    int m_externalEditorRuns = 0;
    QStringList m_syncFailures;
};

void SyncCoordinatorTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    qputenv("SHELL", "/bin/sh");
    qputenv("CODEX_BIN_PATH", QFile::encodeName(fixtures + QStringLiteral("fake-assistant")));
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/codex-events")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    QVERIFY(m_double.start(m_dir.filePath(QStringLiteral("relay"))));

    QuickTaskStore::ensureDirectoriesExist();
    m_quickTasks = std::make_unique<QuickTaskManager>();
    m_quickTasks->setNotificationCenter(nullptr);
    m_network = std::make_unique<QNetworkAccessManager>();
    m_transport = std::make_unique<NetworkRelayTransport>(*m_network, m_double.sslConfiguration());
    m_relay = std::make_unique<LumoraRelaySyncService>(QUrl(m_double.base()),
                                                       PairingDomain{UserDefaults::standard(), m_keyring}, *m_transport,
                                                       QStringLiteral("DEVICE-SYNC-TEST"));
    // The phone pairs through the link, as it would from the QR code.
    const QUrl link = await(m_relay->pairingURL(SyncHostIdentity::current(UserDefaults::standard(), m_relay->deviceID())));
    const auto paired = m_double.phone({QStringLiteral("pair"), link.toString(QUrl::FullyEncoded)});
    QVERIFY2(paired.exitCode == 0, qPrintable(paired.err));
    m_shell.closed = [this](ComposerPanelController *panel) { closeComposer(panel); };
    makeCoordinator();
}

void SyncCoordinatorTest::cleanupTestCase()
{
    m_coordinator.reset();
    qDeleteAll(m_panels);
    if (m_quickTasks)
        m_quickTasks->stopAllTasksForTermination();
    if (m_relay)
        m_relay->unpair(); // leaves the session's keyring as it found it
}

void SyncCoordinatorTest::makeCoordinator()
{
    m_coordinator = std::make_unique<LumoraSyncCoordinator>(*m_relay, UserDefaults::standard(),
                                                            m_dir.filePath(QStringLiteral("data/handled")));
    m_coordinator->panelControllersProvider = [this] { return m_panels; };
    m_coordinator->quickTaskSessionsProvider = [this] { return m_quickTasks->sessions(); };
    m_coordinator->quickTaskTranscriptProvider = [this](const QUuid &id) { return m_quickTasks->transcriptText(id, 64000); };
    m_coordinator->quickTaskCommandRunner = [this](const LumoraQuickTaskCommand &command,
                                                   const QList<ScratchAttachment> &attachments) {
        return RemoteQuickTasks::start(*m_quickTasks, command, attachments);
    };
    m_coordinator->externalEditorCommandRunner = [this](const LumoraExternalEditorCommand &) { ++m_externalEditorRuns; };
    connect(m_coordinator.get(), &LumoraSyncCoordinator::syncFailed, this,
            [this](const QString &, const QString &message) { m_syncFailures.append(message); });
    // A pass after every change, as the application asks for one.
    connect(m_quickTasks.get(), &QuickTaskManager::sessionsChanged, m_coordinator.get(),
            &LumoraSyncCoordinator::requestSyncNow);
    m_coordinator->start();
}

ComposerPanelController *SyncCoordinatorTest::openComposer(const QString &text, bool forTerminal)
{
    std::optional<ComposerRequest> request;
    if (forTerminal) {
        request = ComposerRequest{};
        request->id = QUuid::createUuid();
        request->createdAt = QDateTime::currentDateTimeUtc();
    }
    auto *panel = new ComposerPanelController(request, text, {}, std::nullopt);
    if (forTerminal) {
        panel->setAllowsRemoteTerminalSubmit(true);
        panel->setComposerDelegate(&m_shell);
    }
    m_panels.append(panel);
    return panel;
}

void SyncCoordinatorTest::closeComposer(ComposerPanelController *panel)
{
    m_panels.removeAll(panel);
    panel->deleteLater();
}

QString SyncCoordinatorTest::writeCommand(const QStringList &arguments)
{
    const auto written = m_double.phone(arguments);
    if (written.exitCode != 0)
        qWarning("phone: %s", qPrintable(written.err));
    return written.out;
}

QJsonObject SyncCoordinatorTest::phoneRecord(const QString &collection, const QString &id) const
{
    return recordWithID(m_double.phoneRecords(collection), id);
}

// The command as the phone reads it once this computer has answered it.
QJsonObject SyncCoordinatorTest::waitForResolution(const QString &collection, const QString &id)
{
    QJsonObject record;
    const bool answered = QTest::qWaitFor([&] {
        record = phoneRecord(collection, id);
        return !record.isEmpty() && record.value(QStringLiteral("state")).toString() != QStringLiteral("pending");
    }, 60000);
    if (!answered)
        qWarning("no answer to %s", qPrintable(id));
    return record;
}

void SyncCoordinatorTest::hostIsAnnouncedWithinOnePass()
{
    QJsonObject host;
    QTRY_VERIFY_WITH_TIMEOUT(!(host = phoneRecord(QStringLiteral("hosts"), uuidText(m_coordinator->hostID()))).isEmpty(), 60000);
    QCOMPARE(dateOf(host, "lastSeenAt").secsTo(dateOf(host, "expiresAt")), 20);
    QCOMPARE(host.value(QStringLiteral("deviceID")).toString(), QStringLiteral("DEVICE-SYNC-TEST"));
    QCOMPARE(host.value(QStringLiteral("supportedCapabilities")).toArray().size(), 6);
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
}

void SyncCoordinatorTest::openComposersAppearWithTheirRevisionAndCloseAfterwards()
{
    ComposerPanelController *kept = openComposer(QStringLiteral("first words"));
    ComposerPanelController *closing = openComposer(QStringLiteral("short-lived"));
    const QString keptID = uuidText(kept->syncIdentifier());
    const QString closingID = uuidText(closing->syncIdentifier());
    m_coordinator->requestSyncNow();
    QJsonObject record;
    QTRY_VERIFY_WITH_TIMEOUT((record = phoneRecord(QStringLiteral("panels"), keptID)).value(QStringLiteral("revision")).toInt() == 1,
                             60000);
    QCOMPARE(record.value(QStringLiteral("text")).toString(), QStringLiteral("first words"));
    QCOMPARE(record.value(QStringLiteral("panelKind")).toString(), QStringLiteral("quickTask"));
    QCOMPARE(record.value(QStringLiteral("title")).toString(), QStringLiteral("Quick Task"));
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), closingID).isEmpty(), 60000);

    // Typed on this computer: one more revision, however many changes.
    kept->textView()->insertPlainText(QStringLiteral(" and"));
    kept->textView()->insertPlainText(QStringLiteral(" more"));
    QTRY_VERIFY_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), keptID).value(QStringLiteral("text")).toString()
                                 == QStringLiteral("first words and more"), 60000);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), keptID).value(QStringLiteral("revision")).toInt(), 2);

    closeComposer(closing);
    QTRY_COMPARE_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), closingID).value(QStringLiteral("state")).toString(),
                              QStringLiteral("closed"), 60000);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), closingID).value(QStringLiteral("revision")).toInt(), 1);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), keptID).value(QStringLiteral("state")).toString(), QStringLiteral("editing"));
    closeComposer(kept);
}

void SyncCoordinatorTest::phoneEditsLandInAnOpenComposer()
{
    ComposerPanelController *panel = openComposer(QStringLiteral("draft"));
    const QString id = uuidText(panel->syncIdentifier());
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("revision")).toInt() == 1, 60000);

    // Applied: based on what the phone saw.
    const QString applied = writeCommand({QStringLiteral("write-panel-edit"), id, QStringLiteral("1"), QStringLiteral("draft"),
                                          QStringLiteral("from the phone"), QStringLiteral("1")});
    QJsonObject answer = waitForResolution(QStringLiteral("panelEditCommands"), applied);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("appliedRevision")).toInt(), 2);
    QCOMPARE(panel->text(), QStringLiteral("from the phone"));
    QTRY_COMPARE_WITH_TIMEOUT(phoneRecord(QStringLiteral("panels"), id).value(QStringLiteral("revision")).toInt(), 2, 60000);

    // Superseded: a sequence not above the one applied.
    const QString stale = writeCommand({QStringLiteral("write-panel-edit"), id, QStringLiteral("1"), QStringLiteral("draft"),
                                        QStringLiteral("stale"), QStringLiteral("1")});
    answer = waitForResolution(QStringLiteral("panelEditCommands"), stale);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(), QStringLiteral("Superseded by a newer edit."));
    QCOMPARE(panel->text(), QStringLiteral("from the phone"));

    // Conflict: the first edit of a phone on a composer changed here since the phone's base.
    ComposerPanelController *other = openComposer(QStringLiteral("seen on the phone"));
    const QString otherID = uuidText(other->syncIdentifier());
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), otherID).isEmpty(), 60000);
    other->setText(QStringLiteral("changed here"));
    const QString conflicting = writeCommand({QStringLiteral("write-panel-edit"), otherID, QStringLiteral("0"),
                                              QStringLiteral("seen on the phone"), QStringLiteral("overwrite"),
                                              QStringLiteral("5")});
    answer = waitForResolution(QStringLiteral("panelEditCommands"), conflicting);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(),
             QStringLiteral("Panel changed on this computer after the iPhone edit started."));
    QCOMPARE(other->text(), QStringLiteral("changed here"));

    // A revision at the top of its range cannot grow.
    const QString overflowing = writeCommand({QStringLiteral("write-panel-edit"), otherID, QStringLiteral("9223372036854775807"),
                                              QStringLiteral("changed here"), QStringLiteral("wrapped"), QStringLiteral("6")});
    answer = waitForResolution(QStringLiteral("panelEditCommands"), overflowing);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(other->text(), QStringLiteral("changed here"));
    closeComposer(panel);
    closeComposer(other);
}

void SyncCoordinatorTest::submitAndCancelFromThePhone()
{
    ComposerPanelController *submitted = openComposer(QStringLiteral("git status"), true);
    ComposerPanelController *cancelled = openComposer(QStringLiteral("rm -rf build"), true);
    ComposerPanelController *quickTask = openComposer(QStringLiteral("not for the terminal"));
    const QString submittedID = uuidText(submitted->syncIdentifier());
    const QString cancelledID = uuidText(cancelled->syncIdentifier());
    const QString quickTaskID = uuidText(quickTask->syncIdentifier());
    m_coordinator->requestSyncNow();
    QTRY_VERIFY_WITH_TIMEOUT(!phoneRecord(QStringLiteral("panels"), quickTaskID).isEmpty(), 60000);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), submittedID).value(QStringLiteral("title")).toString(), QStringLiteral("Terminal"));

    const QString submit = writeCommand({QStringLiteral("write-panel-edit"), submittedID, QStringLiteral("1"),
                                         QStringLiteral("git status"), QStringLiteral("git log"), QStringLiteral("1"),
                                         QStringLiteral("submit")});
    const QString cancel = writeCommand({QStringLiteral("write-panel-edit"), cancelledID, QStringLiteral("1"),
                                         QStringLiteral("rm -rf build"), QStringLiteral("ignored"), QStringLiteral("1"),
                                         QStringLiteral("cancel")});
    const QString refused = writeCommand({QStringLiteral("write-panel-edit"), quickTaskID, QStringLiteral("1"),
                                          QStringLiteral("not for the terminal"), QStringLiteral("x"), QStringLiteral("1"),
                                          QStringLiteral("cancel")});
    QCOMPARE(waitForResolution(QStringLiteral("panelEditCommands"), submit).value(QStringLiteral("state")).toString(),
             QStringLiteral("accepted"));
    QCOMPARE(m_shell.delivered, QStringList{QStringLiteral("git log")});
    QCOMPARE(phoneRecord(QStringLiteral("panels"), submittedID).value(QStringLiteral("state")).toString(), QStringLiteral("submitted"));

    const QJsonObject cancelAnswer = waitForResolution(QStringLiteral("panelEditCommands"), cancel);
    QCOMPARE(cancelAnswer.value(QStringLiteral("resolutionMessage")).toString(), QStringLiteral("Panel cancelled."));
    QCOMPARE(m_shell.cancellations, 1);
    QCOMPARE(phoneRecord(QStringLiteral("panels"), cancelledID).value(QStringLiteral("state")).toString(), QStringLiteral("cancelled"));

    const QJsonObject refusal = waitForResolution(QStringLiteral("panelEditCommands"), refused);
    QCOMPARE(refusal.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(refusal.value(QStringLiteral("resolutionMessage")).toString(), QStringLiteral("This panel cannot be cancelled from iPhone."));
    QCOMPARE(quickTask->text(), QStringLiteral("not for the terminal"));
    closeComposer(quickTask);
}

void SyncCoordinatorTest::phoneQuickTaskRunsWithItsAttachmentAndItsSnapshotFollows()
{
    const QString photo = m_dir.filePath(QStringLiteral("photo.png"));
    QFile file(photo);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not really a picture");
    file.close();
    const QString recordName = writeCommand({QStringLiteral("upload"), photo});
    QVERIFY(recordName.startsWith(QStringLiteral("attachment-")));
    const QString commandID = writeCommand({QStringLiteral("write-quick-task-command"), QStringLiteral("Describe\nthe photo"), recordName});

    const QJsonObject answer = waitForResolution(QStringLiteral("quickTaskCommands"), commandID);
    QCOMPARE(answer.value(QStringLiteral("state")).toString(), QStringLiteral("accepted"));
    std::optional<QuickTaskSession> session;
    for (const QuickTaskSession &each : m_quickTasks->sessions())
        if (each.prompt == QStringLiteral("Describe\nthe photo"))
            session = each;
    QVERIFY(session);
    QCOMPARE(session->attachments.size(), 1);
    QVERIFY(session->attachments.first().isManagedCopy);
    QFile copy(session->attachments.first().path);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("not really a picture"));

    // The snapshot carries the command's id and follows the task to its end.
    QJsonObject snapshot;
    QTRY_VERIFY_WITH_TIMEOUT((snapshot = phoneRecord(QStringLiteral("quickTaskSnapshots"), uuidText(session->id)))
                                     .value(QStringLiteral("status")).toString() == QStringLiteral("succeeded"), 60000);
    QCOMPARE(snapshot.value(QStringLiteral("commandID")).toString(), commandID);
    QCOMPARE(snapshot.value(QStringLiteral("promptSummary")).toString(), QStringLiteral("Describe the photo"));
    QVERIFY(snapshot.value(QStringLiteral("finalResponse")).toString().startsWith(QStringLiteral("Final answer")));

    // A file the relay does not have: rejected, and a failed snapshot tells the phone why.
    const QString missing = writeCommand({QStringLiteral("write-quick-task-command"), QStringLiteral("Lost"),
                                          QStringLiteral("attachment-") + uuidText(QUuid::createUuid())});
    QCOMPARE(waitForResolution(QStringLiteral("quickTaskCommands"), missing).value(QStringLiteral("state")).toString(),
             QStringLiteral("rejected"));
    QTRY_COMPARE_WITH_TIMEOUT(phoneRecord(QStringLiteral("quickTaskSnapshots"), missing).value(QStringLiteral("status")).toString(),
                              QStringLiteral("failed"), 60000);
}

void SyncCoordinatorTest::onlyTheNewestTwentyTasksArePublished()
{
    // 25 finished tasks, newer than every task run so far, listed oldest first; each one second
    // after the other, so that the order does not depend on when they were made.
    QList<QuickTaskSession> finished;
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(3600);
    for (int i = 0; i < 25; ++i) {
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        session.prompt = QStringLiteral("task %1").arg(i);
        session.startedAt = base.addSecs(i);
        session.finishedAt = base.addSecs(i + 1);
        session.status = QuickTaskSession::Status::Succeeded;
        finished.append(session);
    }
    m_coordinator->quickTaskSessionsProvider = [this, finished] { return m_quickTasks->sessions() + finished; };
    m_coordinator->requestSyncNow();
    QSignalSpy passes(m_coordinator.get(), &LumoraSyncCoordinator::passFinished);
    QTRY_VERIFY_WITH_TIMEOUT(passes.size() >= 2, 60000);
    const QJsonArray snapshots = m_double.phoneRecords(QStringLiteral("quickTaskSnapshots"));
    for (int i = 0; i < 25; ++i)
        QVERIFY2(recordWithID(snapshots, uuidText(finished.at(i).id)).isEmpty() == (i < 5), qPrintable(finished.at(i).prompt));
    m_coordinator->quickTaskSessionsProvider = [this] { return m_quickTasks->sessions(); };
}

void SyncCoordinatorTest::aReplayedCommandIsNotCarriedOutAgainAfterARestart()
{
    const int before = m_externalEditorRuns;
    const QString commandID = writeCommand({QStringLiteral("write-external-editor-command")});
    const QJsonObject answer = waitForResolution(QStringLiteral("externalEditorCommands"), commandID);
    QCOMPARE(answer.value(QStringLiteral("resolutionMessage")).toString(), QStringLiteral("Terminal external editor requested."));
    QCOMPARE(m_externalEditorRuns, before + 1);

    // A new start of the application; the relay then serves the command's old, pending copy.
    m_coordinator.reset();
    QCOMPARE(writeCommand({QStringLiteral("--command-id"), commandID, QStringLiteral("write-external-editor-command")}), commandID);
    makeCoordinator();
    QSignalSpy finished(m_coordinator.get(), &LumoraSyncCoordinator::passFinished);
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2, 60000);
    QCOMPARE(m_externalEditorRuns, before + 1);
    QCOMPARE(phoneRecord(QStringLiteral("externalEditorCommands"), commandID).value(QStringLiteral("state")).toString(),
             QStringLiteral("pending"));
}

void SyncCoordinatorTest::stopLetsTheHostExpireAtOnce()
{
    const QString hostID = uuidText(m_coordinator->hostID());
    m_coordinator->stop();
    QVERIFY(!m_coordinator->isStarted());
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        const QJsonObject host = phoneRecord(QStringLiteral("hosts"), hostID);
        return dateOf(host, "lastSeenAt") == dateOf(host, "expiresAt");
    }(), 60000);
    QVERIFY2(m_syncFailures.isEmpty(), qPrintable(m_syncFailures.join(QLatin1Char('\n'))));
}

QTEST_MAIN(SyncCoordinatorTest)
#include "tst_synccoordinator.moc"
