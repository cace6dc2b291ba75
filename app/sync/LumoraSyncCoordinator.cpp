// SPDX-License-Identifier: MIT
#include "sync/LumoraSyncCoordinator.h"

#include "sync/SyncHostIdentity.h"
#include "sync/SyncPass.h"
#include "sync/relay/LumoraRelaySyncService.h"

#include "agents/AppSettings.h"

#include "lumora/Async.h"
#include "lumora/UserDefaults.h"

namespace lumora {

namespace {

const QString syncFailedTitle = QStringLiteral("Lumora Relay sync failed.");

} // namespace

LumoraSyncCoordinator::LumoraSyncCoordinator(LumoraRelaySyncService &relay, UserDefaults &defaults,
                                             QString handledCommandsDirectory, QObject *parent)
    : QObject(parent), m_relay(relay), m_defaults(defaults), m_hostID(SyncHostIdentity::stableHostIDForApp(defaults)),
      m_handledCommands(std::move(handledCommandsDirectory))
{
    m_timer.setInterval(passIntervalMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &LumoraSyncCoordinator::requestSyncNow);
    // Told apart from the pass's failures: the pass goes on, and a failure that ends a later
    // pass is still told once.
    m_panels.refusedAsTooLarge = [this](const QString &reason) { Q_EMIT syncFailed(syncFailedTitle, reason); };
}

LumoraSyncCoordinator::~LumoraSyncCoordinator() = default;

QString LumoraSyncCoordinator::deviceID() const
{
    return m_relay.deviceID();
}

// ---- life cycle -----------------------------------------------------------------------------

void LumoraSyncCoordinator::start()
{
    if (m_timer.isActive())
        return;
    m_stopped = false;
    m_timer.start();
    requestSyncNow();
}

QFuture<void> LumoraSyncCoordinator::stop()
{
    m_stopped = true;
    m_timer.stop();
    delete m_pass.data(); // the running pass calls nothing back any more
    try {
        if (!m_relay.currentPairing())
            return async::ready();
    } catch (const std::exception &) {
        return async::ready(); // the keyring cannot answer: the host expires on its own
    }
    // The phone drops the host when it arrives. A host record of the abandoned pass still on
    // its way would arrive later and announce the host again for 20 s, so the last record
    // follows it.
    async::Promise<void> sent;
    auto sendLast = [this, sent, last = makeHost(QDateTime::currentDateTimeUtc(), 0)]() mutable {
        try {
            async::whenFinished(m_relay.saveHost(last), this,
                                [sent](const QFuture<LumoraHost> &) mutable { sent.resolve(); });
        } catch (const std::exception &) {
            // A last record that cannot be sent changes nothing: the host expires on its own.
            sent.resolve();
        }
    };
    if (m_hostSave.isFinished())
        sendLast();
    else
        async::whenFinished(m_hostSave, this, [sendLast](const QFuture<LumoraHost> &) mutable { sendLast(); });
    return sent.future();
}

void LumoraSyncCoordinator::requestSyncNow()
{
    // Stopped: a pass now would announce the host again after its last record.
    if (m_stopped)
        return;
    if (m_pass) {
        m_shouldRunAgain = true;
        return;
    }
    QObject *pass = new QObject(this);
    m_pass = pass;
    QFuture<void> done = async::attempt([this] { return performSync(); });
    async::whenFinished(done, pass, [this, pass](QFuture<void> finished) {
        std::exception_ptr failure;
        try {
            async::valueOf(finished);
        } catch (...) {
            failure = std::current_exception();
        }
        finishPass(pass, failure);
    });
}

void LumoraSyncCoordinator::finishPass(QObject *pass, std::exception_ptr failure)
{
    // A pass that worked (paired or not) lets the next failure be told again. The pairing is
    // not read here: a keyring that cannot answer would throw out of this callback and leave
    // the pass marked as running for good.
    if (failure)
        recordSyncError(errorDescription(failure));
    else
        m_lastRecordedError.reset();
    pass->deleteLater();
    m_pass.clear();
    Q_EMIT passFinished();
    if (m_shouldRunAgain) {
        m_shouldRunAgain = false;
        requestSyncNow();
    }
}

void LumoraSyncCoordinator::recordSyncError(const QString &message)
{
    if (m_lastRecordedError == message)
        return;
    m_lastRecordedError = message;
    Q_EMIT syncFailed(syncFailedTitle, message);
}

void LumoraSyncCoordinator::clearTransientState()
{
    m_panels.clear();
    m_panelEdits.clear();
    m_snapshots.clear();
    m_attachments.clear();
    m_handledCommands.forget();
}

// ---- the pass -------------------------------------------------------------------------------

QFuture<void> LumoraSyncCoordinator::performSync()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<LumoraRelayPairing> pairing = m_relay.currentPairing();
    if (!pairing) {
        clearTransientState();
        m_lastRecordedError.reset();
        return async::ready();
    }
    m_handledCommands.useRoom(pairing->roomID);
    const SyncPass pass{m_relay, m_handledCommands, m_hostID, deviceID(), now, m_pass.data()};
    return async::andThen(m_relay.ensurePairing(SyncHostIdentity::current(m_defaults, pass.deviceID)), pass.context,
                          [this, pass](const LumoraRelayPairing &) {
        m_hostSave = m_relay.saveHost(makeHost(pass.now, hostTimeToLiveSeconds));
        return async::andThen(m_hostSave, pass.context, [this, pass](const LumoraHost &) { return runSteps(pass); });
    });
}

// Each step starts once the one before it has finished, and asks the shell's providers then.
QFuture<void> LumoraSyncCoordinator::runSteps(const SyncPass &pass)
{
    QObject *context = pass.context;
    return async::andThen(ExternalEditorCommands::handlePending(pass, externalEditorCommandRunner), context,
                          [this, pass] {
        return async::andThen(m_panelEdits.handlePending(pass, panelControllersProvider()), pass.context, [this, pass] {
            return async::andThen(m_panels.publish(pass, panelControllersProvider()), pass.context, [this, pass] {
                return async::andThen(m_quickTasks.handlePending(pass, quickTaskCommandRunner), pass.context,
                                      [this, pass] {
                    return m_snapshots.publish(pass, quickTaskSessionsProvider(), quickTaskTranscriptProvider);
                });
            });
        });
    });
}

LumoraHost LumoraSyncCoordinator::makeHost(const QDateTime &now, int timeToLiveSeconds) const
{
    const LumoraRelayHostIdentity identity = SyncHostIdentity::current(m_defaults, deviceID());
    LumoraHost host;
    host.id = m_hostID;
    host.deviceID = identity.deviceID;
    host.deviceName = identity.deviceName;
    host.appVersion = identity.appVersion;
    host.supportedCapabilities = {QStringLiteral("panel-text-sync"),      QStringLiteral("panel-edit-command"),
                                  QStringLiteral("panel-cancel-command"), QStringLiteral("external-editor-command"),
                                  QStringLiteral("quick-task-command"),   QStringLiteral("quick-task-result-sync")};
    host.preferredQuickTaskBackend = syncIdentifier(AppSettings::quickTaskCLIBackend());
    if (const std::optional<QuickTaskPreset> preset = AppSettings::selectedQuickTaskPreset())
        host.preferredQuickTaskPreset = LumoraQuickTaskPresetSnapshot{preset->model, preset->reasoningEffort};
    host.lastSeenAt = now;
    host.expiresAt = now.addSecs(timeToLiveSeconds);
    return host;
}

} // namespace lumora
