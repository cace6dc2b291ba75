// SPDX-License-Identifier: MIT
#pragma once
// What the sync coordinator's tests run against: the relay double over HTTPS with the phone
// simulator paired to it, the relay client with the room secret in the session's keyring, the
// real quick-task manager running the fake assistant, and composers opened offscreen.

#include "RelayDouble.h"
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
#include "sync/relay/NetworkRelayTransport.h"

#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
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

// The base of a test object: setUpRig() in initTestCase, tearDownRig() in cleanupTestCase.
class SyncRig : public QObject {
protected:
    void setUpRig()
    {
        QVERIFY(m_dir.isValid());
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("SHELL", "/bin/sh");
        qputenv("CODEX_BIN_PATH", QFile::encodeName(quickTaskFixtures() + QStringLiteral("fake-assistant")));
        qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(quickTaskFixtures() + QStringLiteral("scenarios/codex-events")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
        QVERIFY(m_double.start(m_dir.filePath(QStringLiteral("relay"))));

        QuickTaskStore::ensureDirectoriesExist();
        m_quickTasks = std::make_unique<QuickTaskManager>();
        m_quickTasks->setNotificationCenter(nullptr);
        m_network = std::make_unique<QNetworkAccessManager>();
        m_transport = std::make_unique<NetworkRelayTransport>(*m_network, m_double.sslConfiguration());
        m_relay = std::make_unique<LumoraRelaySyncService>(QUrl(m_double.base()),
                                                           PairingDomain{UserDefaults::standard(), m_keyring},
                                                           *m_transport, QStringLiteral("DEVICE-SYNC-TEST"));
        // The phone pairs through the link, as it would from the QR code.
        const QUrl link =
            await(m_relay->pairingURL(SyncHostIdentity::current(UserDefaults::standard(), m_relay->deviceID())));
        const auto paired = m_double.phone({QStringLiteral("pair"), link.toString(QUrl::FullyEncoded)});
        QVERIFY2(paired.exitCode == 0, qPrintable(paired.err));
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
        m_coordinator->quickTaskCommandRunner = [this](const LumoraQuickTaskCommand &command,
                                                       const QList<ScratchAttachment> &attachments) {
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

    QString writeCommand(const QStringList &arguments)
    {
        const auto written = m_double.phone(arguments);
        if (written.exitCode != 0)
            qWarning("phone: %s", qPrintable(written.err));
        return written.out;
    }

    // Writes the commands described in `commands` (see phone_simulator.py write-batch) in one
    // run of the phone; their ids in order.
    QStringList writeBatch(const QJsonArray &commands)
    {
        const QString path = m_dir.filePath(QStringLiteral("batch.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(QJsonDocument(commands).toJson(QJsonDocument::Compact));
        file.close();
        const QString out = writeCommand({QStringLiteral("write-batch"), path});
        return out.isEmpty() ? QStringList{} : out.split(QLatin1Char('\n'));
    }

    QJsonObject phoneRecord(const QString &collection, const QString &id) const
    {
        return recordWithID(m_double.phoneRecords(collection), id);
    }

    // The command as the phone reads it once this computer has answered it.
    QJsonObject waitForResolution(const QString &collection, const QString &id)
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

    // While set, the relay answers every room request with this status and text.
    void refuseRoomRequests(std::optional<std::pair<int, QString>> refusal)
    {
        RelayRequest request;
        request.method = "POST";
        request.url = QUrl(m_double.base() + QStringLiteral("/_test/refuse"));
        QJsonObject body;
        if (refusal)
            body = {{QStringLiteral("status"), refusal->first}, {QStringLiteral("text"), refusal->second}};
        request.body = QJsonDocument(body).toJson();
        QCOMPARE(await(m_transport->send(request)).status, 200);
    }

    QTemporaryDir m_dir;
    RelayDouble m_double;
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

} // namespace lumora::test
