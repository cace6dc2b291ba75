// SPDX-License-Identifier: MIT
#pragma once
// What the sync coordinator's tests run against: the in-memory relay with a second relay
// client as the phone, paired through the link; the relay client with the room secret in the
// session's keyring, the real quick-task manager running the fake assistant, and composers
// opened offscreen. (The phone that shares no code with the client proves the protocol in
// tst_relayendtoend and tst_syncroad.)

#include "InMemoryRelay.h"
#include "RelayPhone.h"
#include "TerminalShell.h"
#include "../support/TestHome.h"
#include "../sync/RelayTestSupport.h"

#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "agents/RemoteQuickTasks.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "lumora/Async.h"
#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/SyncHostIdentity.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include <QDir>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace lumora::test {

inline QString quickTaskFixtures()
{
    return qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");
}

inline QJsonObject recordWithID(const QJsonArray &records, const QString &id)
{
    for (const QJsonValue &record : records)
        if (record.toObject().value(QStringLiteral("id")).toString() == id)
            return record.toObject();
    return {};
}

inline QDateTime dateOf(const QJsonObject &record, const char *key)
{
    return QDateTime::fromString(record.value(QLatin1String(key)).toString(), Qt::ISODate);
}

// The base of a test object: setUpRig() in initTestCase, tearDownRig() in cleanupTestCase.
class SyncRig : public QObject {
protected:
    void setUpRig()
    {
        QVERIFY(m_dir.isValid());
        m_dir.enter();
        qputenv("SHELL", "/bin/sh");
        qputenv("CODEX_BIN_PATH", QFile::encodeName(quickTaskFixtures() + QStringLiteral("fake-assistant")));
        qputenv("FAKE_AGENT_SCENARIO",
                QFile::encodeName(quickTaskFixtures() + QStringLiteral("scenarios/codex-events")));

        QuickTaskStore::ensureDirectoriesExist();
        m_quickTasks = std::make_unique<QuickTaskManager>();
        m_relay = std::make_unique<LumoraRelaySyncService>(m_double.baseURL(),
                                                           PairingDomain{UserDefaults::standard(), m_keyring},
                                                           m_double.transport(), QStringLiteral("DEVICE-SYNC-TEST"));
        // The phone pairs through the link, as it would from the QR code.
        const QUrl link =
            await(m_relay->pairingURL(SyncHostIdentity::current(UserDefaults::standard(), m_relay->deviceID())));
        m_phone = std::make_unique<RelayPhone>(m_double, m_dir.filePath(QStringLiteral("phone")));
        QVERIFY(m_phone->pair(QUrl(link.toString(QUrl::FullyEncoded))));
        m_shell.closed = [this](ComposerPanelController *panel) { closeComposer(panel); };
        makeCoordinator();
    }

    void tearDownRig()
    {
        m_coordinator.reset();
        qDeleteAll(m_panels);
        m_panels.clear();
        if (m_quickTasks)
            m_quickTasks->stopAllTasksForTermination();
        if (m_relay)
            m_relay->unpair(); // leaves the session's keyring as it found it
        m_phone.reset();
    }

    // A coordinator wired as the application wires it, started.
    void makeCoordinator()
    {
        m_coordinator = std::make_unique<LumoraSyncCoordinator>(*m_relay, UserDefaults::standard(),
                                                                m_dir.filePath(QStringLiteral("data/handled")));
        m_coordinator->panelControllersProvider = [this] { return m_panels; };
        m_coordinator->quickTaskSessionsProvider = [this] { return m_quickTasks->sessions(); };
        m_coordinator->quickTaskTranscriptProvider = [this](const QUuid &id) {
            return m_quickTasks->transcriptText(id, 64000);
        };
        m_coordinator->quickTaskCommandRunner =
            [this](const LumoraQuickTaskCommand &command, const QList<ScratchAttachment> &attachments) {
            return RemoteQuickTasks::start(*m_quickTasks, command, attachments);
        };
        m_coordinator->externalEditorCommandRunner = [this](const LumoraExternalEditorCommand &) {
            ++m_externalEditorRuns;
        };
        connect(m_coordinator.get(), &LumoraSyncCoordinator::syncFailed, this,
                [this](const QString &, const QString &message) { m_syncFailures.append(message); });
        // A pass after every change, as the application asks for one.
        connect(m_quickTasks.get(), &QuickTaskManager::sessionsChanged, m_coordinator.get(),
                &LumoraSyncCoordinator::requestSyncNow);
        m_coordinator->start();
    }

    ComposerPanelController *openComposer(const QString &text, bool forTerminal = false)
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

    void closeComposer(ComposerPanelController *panel)
    {
        m_panels.removeAll(panel);
        panel->deleteLater();
    }

    // Opens a composer and waits until the phone sees it; its id as the phone writes it.
    QString openPublishedComposer(const QString &text, ComposerPanelController **panel)
    {
        *panel = openComposer(text);
        const QString id = uuidText((*panel)->syncIdentifier());
        m_coordinator->requestSyncNow();
        if (!QTest::qWaitFor([&] { return !phoneRecord(QStringLiteral("panels"), id).isEmpty(); }, 60000))
            qWarning("the phone never saw composer %s", qPrintable(id));
        // The pass that published it has also noted what it published.
        QSignalSpy passes(m_coordinator.get(), &LumoraSyncCoordinator::passFinished);
        if (!QTest::qWaitFor([&] { return !passes.isEmpty(); }, 60000))
            qWarning("no pass ended");
        return id;
    }

    // A panel edit as the phone writes it (see RelayPhone::write), based on what it saw of
    // the composer: its revision and text.
    static QJsonObject phoneEdit(const QString &panel, qint64 baseRevision, const QString &baseText,
                                 const QString &text, qint64 sequence, const QString &flag = {})
    {
        return {{QStringLiteral("kind"), QStringLiteral("panel-edit")},
                {QStringLiteral("panel"), panel},
                {QStringLiteral("baseRevision"), baseRevision},
                {QStringLiteral("baseText"), baseText},
                {QStringLiteral("text"), text},
                {QStringLiteral("sequence"), sequence},
                {QStringLiteral("flag"), flag}};
    }

    // Writes one command of the phone (see RelayPhone::write); its id, empty on failure.
    QString writeCommand(const QJsonObject &command) { return m_phone->write({command}).value(0); }

    // Writes the commands in their order; their ids.
    QStringList writeBatch(const QJsonArray &commands) { return m_phone->write(commands); }

    // A file the phone uploads; its record name.
    QString upload(const QByteArray &contents) { return m_phone->upload(contents); }

    QJsonArray phoneRecords(const QString &collection) const { return m_phone->records(collection); }
    QJsonObject phoneRecord(const QString &collection, const QString &id) const
    {
        return m_phone->record(collection, id);
    }

    // The command as the phone reads it once this computer has answered it.
    QJsonObject waitForResolution(const QString &collection, const QString &id)
    {
        QJsonObject record;
        const bool answered = QTest::qWaitFor(
            [&] {
            record = phoneRecord(collection, id);
            return !record.isEmpty() && record.value(QStringLiteral("state")).toString() != QStringLiteral("pending");
            },
            60000);
        if (!answered)
            qWarning("no answer to %s", qPrintable(id));
        return record;
    }

    // While set, the relay answers every room request with this status and text.
    void refuseRoomRequests(std::optional<std::pair<int, QString>> refusal)
    {
        m_double.refuseRoomRequests(std::move(refusal));
    }

    TestHome m_dir;
    InMemoryRelay m_double;
    std::unique_ptr<RelayPhone> m_phone;
    LibsecretSecretStore m_keyring;
    std::unique_ptr<LumoraRelaySyncService> m_relay;
    std::unique_ptr<QuickTaskManager> m_quickTasks;
    std::unique_ptr<LumoraSyncCoordinator> m_coordinator;
    QList<ComposerPanelController *> m_panels;
    TerminalShell m_shell;
    int m_externalEditorRuns = 0;
    QStringList m_syncFailures;
};

} // namespace lumora::test
