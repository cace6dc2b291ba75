// SPDX-License-Identifier: MIT
#include "shell/AppDelegate.h"

#include "shell/ComposerPresenter.h"
#include "shell/EditorRequestRoad.h"
#include "shell/ApplicationShortcuts.h"
#include "shell/AuxiliaryWindows.h"
#include "shell/QuickTaskResults.h"
#include "shell/RemoteTerminalRequests.h"
#include "shell/SingleInstance.h"
#include "shell/StatusMenuController.h"

#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"
#include "common/ShortcutNames.h"
#include "common/WindowActivationCoordinator.h"
#include "common/WindowActivationRequests.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "agents/RemoteQuickTasks.h"
#include "agents/TaskCLIExecutableLocator.h"
#include "sync/LumoraSyncCoordinator.h"
#include "sync/relay/LumoraRelaySyncService.h"
#include "sync/RelayPairingSession.h"
#include "sync/RelaySyncServices.h"
#include "sync/pairing/RelayPairingCommand.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/hotkeys/GlobalHotkeyBackend.h"
#include "platform/hotkeys/GlobalShortcutRegistry.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/x11/WindowFocus.h"

#include "lumora/Async.h"
#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/RequestFileIO.h"
#include "lumora/UserDefaults.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

namespace lumora {

namespace {

const QString launchSource = QStringLiteral("Launch");

// Settings of earlier versions that nothing reads any more.
const QStringList obsoleteDefaultsKeys = {
    QStringLiteral("QuickTaskFavoriteSettings"),         QStringLiteral("QuickTaskPresetMigrationVersion"),
    QStringLiteral("QuickTaskPresetSettings"),           QStringLiteral("VoicePromptRewriteModel"),
    QStringLiteral("VoicePromptRewriteReasoningEffort"), QStringLiteral("VoicePromptRewriteModelOverrideEnabled"),
};

// A stored file that cannot be read is moved aside rather than replaced by the next write, and
// the launch goes on with an empty list. Returns what the user is told, or nothing when the
// file was read (into `entries`).
template <typename Load, typename List>
std::optional<QString> loadOrSetAside(const QString &path, Load load, List &entries)
{
    try {
        entries = load();
        return std::nullopt;
    } catch (const FileSystemError &) {
        throw; // the folder itself is unusable: the preparation stops here
    } catch (const std::exception &error) {
        const QString name = QFileInfo(path).fileName();
        const auto kept = moveAside(path);
        if (!kept)
            throw;
        return QStringLiteral("“%1” could not be read (%2) and was kept as “%3”; Lumora starts with an empty list.")
            .arg(name, errorDescription(error), QFileInfo(*kept).fileName());
    }
}

} // namespace

AppDelegate::AppDelegate(AlertPresenter &alerts, WindowFocus &focus, TerminalControl &terminals, QObject *parent)
    : QObject(parent), m_alerts(alerts), m_focus(focus), m_errors(alerts),
      m_activationRequests(std::make_unique<WindowActivationRequests>()),
      m_quickTaskManager(std::make_unique<QuickTaskManager>()),
      m_quickTaskResults(std::make_unique<QuickTaskResults>(*m_quickTaskManager, &UserNotificationCenter::current())),
      m_notifications(std::make_unique<DistributedNotificationCenter>()),
      m_composers(std::make_unique<ComposerPresenter>(focus, *m_activationRequests, *m_quickTaskManager, m_errors)),
      m_editorRequests(std::make_unique<EditorRequestRoad>(*m_composers, m_errors, terminals)),
      m_auxiliaryWindows(std::make_unique<AuxiliaryWindows>(
          AuxiliaryWindows::Services{alerts, *m_activationRequests, m_errors, [this] {
                                         return m_editorRequests->currentRequest() || m_composers->editorPanel()
                                             || m_composers->scratchComposerCount() > 0;
                                     }}))
{
    connect(m_quickTaskManager.get(), &QuickTaskManager::errorRecorded, this,
            [](const QString &title, const QString &detail, const QString &source) {
        ErrorLogManager::shared().record(title, detail, source);
    });
    // Closing a quick-task composer shows the next waiting request.
    connect(m_composers.get(), &ComposerPresenter::scratchComposerClosed, m_editorRequests.get(),
            &EditorRequestRoad::processPendingRequests);
    connect(m_quickTaskResults.get(), &QuickTaskResults::transcriptOpenFailed, this, [this](const QString &path) {
        presentErrorAlert(QStringLiteral("The transcript could not be opened."),
                          QStringLiteral("No program to open it could be started (xdg-open, from xdg-utils). "
                                         "The transcript is at %1")
                              .arg(path),
                          QuickTaskManager::errorSource);
    });
}

AppDelegate::~AppDelegate()
{
    // A log the disk did not take (it was full) gets one more try: space may have been freed
    // since. The quick-task list does the same as its manager goes.
    ErrorLogManager::shared().retryFailedWrite();
}

// ---- start-up -------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    WindowActivationCoordinator::setWindowFocus(&m_focus);
    WindowActivationCoordinator::setActivationPolicy(ActivationPolicy::Accessory);
    for (const QString &key : obsoleteDefaultsKeys)
        UserDefaults::standard().remove(key);
    AppSettings::resetQuickTaskConfigurationForCurrentSchemaIfNeeded();
    normalizeQuickTaskCLIBackendSelection();
    prepareApplicationSupportData();
    // Settings that could not be read, or were set aside, go to the error log (what was found
    // before now, too).
    UserDefaults::standard().setProblemReporter([](const QString &title, const QString &detail) {
        ErrorLogManager::shared().record(title, detail, launchSource);
    });

    connect(m_quickTaskManager.get(), &QuickTaskManager::retryRequested, m_composers.get(),
            [composers = m_composers.get()](const QuickTaskSession &session) {
        composers->presentScratchComposer(session.prompt, session.attachments, session.sourceContext);
    });
    m_quickTaskResults->configureNotifications();
    registerGlobalShortcuts();
    m_applicationShortcuts = std::make_unique<ApplicationShortcuts>(
        [this] { quit(); }, [windows = m_auxiliaryWindows.get()] { windows->openPreferences(); });
    configureStatusItem();

    connect(m_notifications.get(), &DistributedNotificationCenter::received, m_editorRequests.get(),
            &EditorRequestRoad::handleRequestNotification);
    connect(m_notifications.get(), &DistributedNotificationCenter::received, m_auxiliaryWindows.get(),
            &AuxiliaryWindows::handleDebugWindowRequest);
    m_notifications->startObserving();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_activationRequests->handleApplicationDidBecomeActive();
    });

    configureLumoraSync();
    // Requests written while the application was not running are shown now.
    m_editorRequests->processPendingRequests();
    m_auxiliaryWindows->scheduleEditorIntegrationPromptIfNeeded();
    WindowActivationRequests::scheduleAccessoryPolicyRestore();
}

void AppDelegate::prepareApplicationSupportData()
{
    QStringList setAside;
    try {
        FileStore::ensureDirectoriesExist();
        // Answers that no tool collected (it was killed) would otherwise stay for ever.
        RequestFileIO::removeResponsesOlderThan(RequestFileIO::uncollectedResponseLifetime);
        ErrorLogStore::ensureDirectoriesExist();
        QList<ErrorLogEntry> entries;
        if (auto note = loadOrSetAside(ErrorLogStore::filePath(), &ErrorLogStore::load, entries))
            setAside.append(*note);
        ErrorLogManager::shared().setEntries(entries);
        QuickTaskStore::ensureDirectoriesExist();
        try {
            // Through the manager, so that a list that could not be moved aside is never
            // written over.
            m_quickTaskManager->loadStoredSessions();
        } catch (const QuickTaskSessionListError &error) {
            // The store has moved the file aside already when it could.
            if (!error.keptAsidePath())
                throw;
            setAside.append(
                QStringLiteral(
                    "“sessions.json” could not be read (%1) and was kept as “%2”; Lumora starts with an empty list.")
                    .arg(error.message(), QFileInfo(*error.keptAsidePath()).fileName()));
        }
        // Runs recorded as running may be another Lumora's unless the data folder is ours.
        m_quickTaskManager->normalizeRecoveredSessions(SingleInstance::holdsDataFolder());
        // The answer changes nothing here: quick tasks post their notifications either way.
        if (UserNotificationCenter *center = m_quickTaskResults->notificationCenter())
            center->requestAuthorization();
        m_editorRequests->terminalRequests().recordRecoverableTerminalSubmissions();
    } catch (const std::exception &error) {
        presentErrorAlert(QStringLiteral("Failed to prepare app support data."), errorDescription(error), launchSource);
        return;
    }
    // One alert for everything that was set aside.
    if (!setAside.isEmpty())
        presentErrorAlert(QStringLiteral("Failed to prepare app support data."), setAside.join(QLatin1Char(' ')),
                          launchSource);
}

void AppDelegate::normalizeQuickTaskCLIBackendSelection()
{
    const bool valid = AppSettings::hasValidStoredQuickTaskCLIBackend();
    const QuickTaskCLIBackend current = AppSettings::quickTaskCLIBackend();
    // The version checks start the programs: on a worker thread. Only a stored choice that
    // nobody changed meanwhile is settled; the composers follow the stored value.
    async::whenFinished(TaskCLIExecutableLocator::checkInstallationsInBackground(), this,
                        [valid, current](const QFuture<TaskCLIExecutableLocator::AvailabilityMap> &check) {
        if (check.resultCount() == 0 || AppSettings::quickTaskCLIBackend() != current)
            return;
        const QuickTaskCLIBackend settled = valid
            ? TaskCLIExecutableLocator::resolvedBackend(current, check.result())
            : TaskCLIExecutableLocator::resolvedInitialBackend(current, check.result());
        if (settled != current)
            AppSettings::setQuickTaskCLIBackend(settled);
    });
}

void AppDelegate::registerGlobalShortcuts()
{
    m_hotkeys = GlobalHotkeyBackend::createForCurrentDisplay();
    m_shortcuts = std::make_unique<GlobalShortcutRegistry>(*m_hotkeys, UserDefaults::standard());
    // On the release, so that the composer does not receive the rest of the key press.
    m_shortcuts->registerShortcut(ShortcutNames::openScratchComposer(), {},
                                  [composers = m_composers.get()] { composers->openScratchComposer(); });
}

void AppDelegate::configureStatusItem()
{
    m_statusMenu = std::make_unique<StatusMenuController>(*m_quickTaskManager, *m_quickTaskResults);
    EditorRequestRoad *requests = m_editorRequests.get();
    m_statusMenu->sources.currentRequest = [requests] { return requests->currentRequest(); };
    m_statusMenu->sources.queuedRequests = [requests] { return requests->queuedRequests(); };
    m_statusMenu->sources.recoverablePendingRequests = [requests] { return requests->recoverablePendingRequests(); };
    m_statusMenu->sources.hasErrorLogEntries = [] { return !ErrorLogManager::shared().entries().isEmpty(); };
    m_statusMenu->commands.openScratchComposer = [composers = m_composers.get()] { composers->openScratchComposer(); };
    m_statusMenu->commands.checkPendingRequests = [requests] { requests->processPendingRequests(); };
    m_statusMenu->commands.quit = [this] { quit(); };
    configurePhonePairing();
    m_statusMenu->commands.pairIPhone = [pairing = m_pairIPhone.get()] { pairing->run(); };
    AuxiliaryWindows *windows = m_auxiliaryWindows.get();
    m_statusMenu->commands.openPreferences = [windows] { windows->openPreferences(); };
    m_statusMenu->commands.openErrors = [windows] { windows->openErrors(); };
    m_statusMenu->configureStatusItem();
}

void AppDelegate::configurePhonePairing()
{
    // After the error log is loaded: the relay services may record a line as they start.
    m_relaySync = std::make_unique<RelaySyncServices>(UserDefaults::standard());
    m_pairingSession = std::make_unique<RelayPairingSession>(
        m_relaySync->relay(), [services = m_relaySync.get()] { return services->hostIdentity(); });
    m_pairIPhone = std::make_unique<RelayPairingCommand>(
        *m_pairingSession, [errors = &m_errors](const QString &message, const QString &description) {
            errors->present(message, description, relayErrorSource);
        });
}

void AppDelegate::configureLumoraSync()
{
    m_syncCoordinator = std::make_unique<LumoraSyncCoordinator>(
        m_relaySync->relay(), UserDefaults::standard(), FileStore::baseDirectory() + QStringLiteral("/RelayCommands"));
    LumoraSyncCoordinator &sync = *m_syncCoordinator;
    ComposerPresenter *composers = m_composers.get();
    QuickTaskManager *quickTasks = m_quickTaskManager.get();
    EditorRequestRoad *requests = m_editorRequests.get();
    sync.panelControllersProvider = [composers] {
        QList<ComposerPanelController *> panels;
        for (const QPointer<ComposerPanelController> &panel : composers->scratchPanels())
            if (panel)
                panels.append(panel);
        if (ComposerPanelController *editor = composers->editorPanel())
            panels.append(editor);
        return panels;
    };
    sync.quickTaskSessionsProvider = [quickTasks] { return quickTasks->sessions(); };
    sync.quickTaskTranscriptProvider = [quickTasks](const QUuid &id) { return quickTasks->transcriptText(id, 64000); };
    sync.quickTaskCommandRunner =
        [quickTasks](const LumoraQuickTaskCommand &command, const QList<ScratchAttachment> &attachments) {
        return RemoteQuickTasks::start(*quickTasks, command, attachments);
    };
    sync.externalEditorCommandRunner = [requests](const LumoraExternalEditorCommand &command) {
        requests->startRemoteExternalEditor(command);
    };
    connect(&sync, &LumoraSyncCoordinator::syncFailed, this, [](const QString &title, const QString &message) {
        ErrorLogManager::shared().record(title, message, relayErrorSource);
    });
    // What the phone sees changed: a pass now rather than at the next tick.
    connect(quickTasks, &QuickTaskManager::sessionsChanged, &sync, &LumoraSyncCoordinator::requestSyncNow);
    connect(composers, &ComposerPresenter::composerShown, &sync, &LumoraSyncCoordinator::requestSyncNow);
    connect(composers, &ComposerPresenter::scratchComposerClosed, &sync, &LumoraSyncCoordinator::requestSyncNow);
    connect(requests, &EditorRequestRoad::requestQueueChanged, &sync, &LumoraSyncCoordinator::requestSyncNow);
    // Runs while paired: from launch when a pairing is stored, else from the first pairing.
    connect(m_pairingSession.get(), &RelayPairingSession::linkReady, &sync, &LumoraSyncCoordinator::start);
    try {
        if (m_relaySync->relay().currentPairing())
            sync.start();
    } catch (const std::exception &error) {
        // The keyring could not answer: the sync starts with the next pairing.
        ErrorLogManager::shared().record(QStringLiteral("Lumora Relay sync failed."), errorDescription(error),
                                         relayErrorSource);
    }
}

// ---- quit and shutdown ----------------------------------------------------------------------

bool AppDelegate::applicationShouldTerminate()
{
    const int running = m_quickTaskManager->runningSessionCount();
    const int waiting = m_editorRequests->activeEditorRequestCount();
    const int composers = m_composers->scratchComposerCount();
    if (running < 1 && waiting < 1 && composers < 1)
        return true;
    Alert alert{QStringLiteral("Quit Lumora?"),
                quitConfirmationDetail(running, waiting, composers),
                {QStringLiteral("Quit"), QStringLiteral("Cancel")},
                true};
    return m_alerts.run(alert) == 0;
}

QString AppDelegate::quitConfirmationDetail(int runningTaskCount, int waitingEditorRequestCount,
                                            int openScratchComposerCount)
{
    QStringList lines;
    const auto line = [&](int count, const char *middle, const char *noun, const char *end) {
        if (count < 1)
            return;
        lines.append(QString::number(count) + QLatin1String(middle) + QLatin1String(noun)
                     + (count == 1 ? QString() : QStringLiteral("s")) + QLatin1String(end));
    };
    line(runningTaskCount, " running ", "task", " will be stopped.");
    line(waitingEditorRequestCount, " waiting editor ", "request", " will be cancelled.");
    line(openScratchComposerCount, " open quick-task ", "composer", " will be closed.");
    return lines.join(QLatin1Char('\n'));
}

void AppDelegate::quit()
{
    if (!applicationShouldTerminate())
        return;
    applicationWillTerminate();
    leaveEventLoop();
}

void AppDelegate::terminateWithoutConfirmation()
{
    applicationWillTerminate();
    leaveEventLoop();
}

void AppDelegate::leaveEventLoop()
{
    // The last host record travels on the event loop: left at once, it would never leave, and
    // the phone would list this computer for 20 s more. A relay that does not answer holds the
    // quit only briefly.
    const auto leave = [] { QCoreApplication::quit(); };
    async::whenFinished(m_lastHostRecord, this, [leave](const QFuture<void> &) { leave(); });
    QTimer::singleShot(lastHostRecordWaitMilliseconds, this, leave);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_notifications->stopObserving();
    disconnect(m_notifications.get(), nullptr, m_editorRequests.get(), nullptr);
    disconnect(m_notifications.get(), nullptr, m_auxiliaryWindows.get(), nullptr);
    disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    if (m_statusMenu)
        m_statusMenu->stopTimers();
    m_lastHostRecord = m_syncCoordinator ? m_syncCoordinator->stop() : async::ready();
    m_composers->stopForTermination();
    m_editorRequests->cancelAllForTermination();
    m_quickTaskManager->stopAllTasksForTermination();
    // Their buttons would answer nobody once the application is gone.
    if (UserNotificationCenter *center = m_quickTaskResults->notificationCenter())
        center->removeAllDeliveredNotifications();
    Q_EMIT terminated();
}

void AppDelegate::presentErrorAlert(const QString &message, const QString &description, const QString &source)
{
    m_errors.present(message, description, source);
}

} // namespace lumora
