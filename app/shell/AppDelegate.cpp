// SPDX-License-Identifier: MIT
#include "shell/AppDelegate.h"

#include "shell/EditorRequestQueue.h"
#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"
#include "common/ShortcutNames.h"
#include "shell/StatusMenuController.h"
#include "common/WindowActivationCoordinator.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerWindowPlacement.h"
#include "composer/TerminalWindowLocator.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/hotkeys/GlobalHotkeyBackend.h"
#include "platform/hotkeys/GlobalShortcutRegistry.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/x11/FrontmostApplication.h"
#include "platform/x11/OnScreenWindowList.h"
#include "platform/x11/TerminalApplications.h"
#include "platform/x11/WindowFocus.h"

#include "lumora/AppConstants.h"
#include "lumora/Async.h"
#include "lumora/Errors.h"
#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

namespace lumora {

namespace {

const QString launchSource = QStringLiteral("Launch");

// Settings of earlier versions that nothing reads any more.
const QStringList obsoleteDefaultsKeys = {
    QStringLiteral("QuickTaskFavoriteSettings"),       QStringLiteral("QuickTaskPresetMigrationVersion"),
    QStringLiteral("QuickTaskPresetSettings"),         QStringLiteral("VoicePromptRewriteModel"),
    QStringLiteral("VoicePromptRewriteReasoningEffort"), QStringLiteral("VoicePromptRewriteModelOverrideEnabled"),
};

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

qint64 ownProcessIdentifier()
{
    return static_cast<qint64>(::getpid());
}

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
            .arg(name, describe(error), QFileInfo(*kept).fileName());
    }
}

} // namespace

AppDelegate::AppDelegate(AlertPresenter &alerts, WindowFocus &focus, QObject *parent)
    : QObject(parent), m_alerts(alerts), m_focus(focus)
{
    m_activationRequests = new WindowActivationRequests(this);
    m_quickTaskManager = new QuickTaskManager(this);
    connect(m_quickTaskManager, &QuickTaskManager::errorRecorded, this,
            [](const QString &title, const QString &detail, const QString &source) {
                ErrorLogManager::shared().record(title, detail, source);
            });
    m_notifications = new DistributedNotificationCenter(this);
    m_terminalWindows = std::make_unique<TerminalWindowLocator>(
        std::shared_ptr<const OnScreenWindowList>(OnScreenWindowList::create()), &FrontmostApplication::current,
        &TerminalApplications::isTerminal);
}

AppDelegate::~AppDelegate()
{
    // Panels that go with the application are not cancelled by the user.
    for (ComposerPanelController *panel : findChildren<ComposerPanelController *>())
        panel->setProgrammaticClose(true);
    // The menu reads the quick-task manager and the registry ungrabs through the backend; both
    // go before the objects they use.
    delete m_statusMenu;
    delete m_shortcuts;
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
    prepareApplicationSupportData();

    connect(m_quickTaskManager, &QuickTaskManager::retryRequested, this, [this](const QuickTaskSession &session) {
        presentComposer(std::nullopt, session.prompt, session.attachments,
                        session.sourceContext ? session.sourceContext : preferredScratchSourceContext());
    });
    registerGlobalShortcuts();
    configureStatusItem();

    connect(m_notifications, &DistributedNotificationCenter::received, this, &AppDelegate::handleRequestNotification);
    m_notifications->startObserving();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            handleApplicationDidBecomeActive();
    });

    // Requests written while the application was not running are shown now.
    processPendingRequests();
    WindowActivationRequests::scheduleAccessoryPolicyRestore();
}

void AppDelegate::prepareApplicationSupportData()
{
    QStringList setAside;
    try {
        FileStore::ensureDirectoriesExist();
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
            setAside.append(QStringLiteral("“sessions.json” could not be read (%1) and was kept as “%2”; Lumora starts with an empty list.")
                                .arg(error.message(), QFileInfo(*error.keptAsidePath()).fileName()));
        }
        m_quickTaskManager->normalizeRecoveredSessions();
        // The answer changes nothing here: quick tasks post their notifications either way.
        if (UserNotificationCenter *center = m_quickTaskManager->notificationCenter())
            center->requestAuthorization();
    } catch (const std::exception &error) {
        presentErrorAlert(QStringLiteral("Failed to prepare app support data."), describe(error), launchSource);
        return;
    }
    // One alert for everything that was set aside.
    if (!setAside.isEmpty())
        presentErrorAlert(QStringLiteral("Failed to prepare app support data."), setAside.join(QLatin1Char(' ')),
                          launchSource);
}

void AppDelegate::handleApplicationDidBecomeActive()
{
    m_activationRequests->handleApplicationDidBecomeActive();
}

void AppDelegate::registerGlobalShortcuts()
{
    m_hotkeys = GlobalHotkeyBackend::createForCurrentDisplay();
    m_shortcuts = new GlobalShortcutRegistry(*m_hotkeys, UserDefaults::standard(), this);
    // On the release, so that the composer does not receive the rest of the key press.
    m_shortcuts->registerShortcut(ShortcutNames::openScratchComposer(), {},
                                  [self = QPointer<AppDelegate>(this)] {
                                      if (self)
                                          self->openScratchComposer();
                                  });
}

void AppDelegate::configureStatusItem()
{
    m_statusMenu = new StatusMenuController(*m_quickTaskManager, this);
    const QPointer<AppDelegate> self(this);
    m_statusMenu->sources.currentRequest = [self] {
        return self ? self->m_currentRequest : std::nullopt;
    };
    m_statusMenu->sources.queuedRequests = [self] { return self ? self->m_queuedRequests : QList<ComposerRequest>(); };
    m_statusMenu->sources.recoverablePendingRequests = [self] {
        QList<ComposerRequest> requests;
        if (!self)
            return requests;
        const auto open = self->m_currentRequest ? std::optional(self->m_currentRequest->id) : std::nullopt;
        for (const auto &pending : EditorRequestQueue::recoverablePendingRequests(open))
            requests.append(pending.request);
        return requests;
    };
    m_statusMenu->sources.hasErrorLogEntries = [] { return !ErrorLogManager::shared().entries().isEmpty(); };
    m_statusMenu->commands.openScratchComposer = [self] {
        if (self)
            self->openScratchComposer();
    };
    m_statusMenu->commands.checkPendingRequests = [self] {
        if (self)
            self->checkPendingRequests();
    };
    m_statusMenu->commands.quit = [self] {
        if (self)
            self->quit();
    };
    // Pairing, preferences and the errors window come with their own windows; until then the
    // menu shows their items disabled.
    m_statusMenu->configureStatusItem();
}

// ---- quit and shutdown ----------------------------------------------------------------------

bool AppDelegate::applicationShouldTerminate()
{
    const int running = m_quickTaskManager->runningSessionCount();
    const int waiting = activeEditorRequestCount();
    const int composers = static_cast<int>(m_scratchPanelControllers.size());
    if (running < 1 && waiting < 1 && composers < 1)
        return true;
    Alert alert{QStringLiteral("Quit Lumora?"), quitConfirmationDetail(running, waiting, composers),
                {QStringLiteral("Quit"), QStringLiteral("Cancel")}, true};
    return m_alerts.run(alert) == 0;
}

QString AppDelegate::quitConfirmationDetail(int runningTaskCount, int waitingEditorRequestCount,
                                            int openScratchComposerCount)
{
    QStringList lines;
    const auto line = [&](int count, const char *middle, const char *noun, const char *end) {
        if (count < 1)
            return;
        lines.append(QString::number(count) + QLatin1String(middle) + QLatin1String(noun) +
                     (count == 1 ? QString() : QStringLiteral("s")) + QLatin1String(end));
    };
    line(runningTaskCount, " running ", "task", " will be stopped.");
    line(waitingEditorRequestCount, " waiting editor ", "request", " will be cancelled.");
    line(openScratchComposerCount, " open quick-task ", "composer", " will be closed.");
    return lines.join(QLatin1Char('\n'));
}

int AppDelegate::activeEditorRequestCount()
{
    int count = 0;
    try {
        count = static_cast<int>(EditorRequestQueue::recoverablePendingRequests(
                                     m_currentRequest ? std::optional(m_currentRequest->id) : std::nullopt)
                                     .size());
    } catch (const std::exception &) {
        count = static_cast<int>(m_queuedRequests.size());
    }
    if (m_currentRequest || m_editorPanelController)
        ++count;
    return count;
}

void AppDelegate::quit()
{
    if (!applicationShouldTerminate())
        return;
    applicationWillTerminate();
    QCoreApplication::quit();
}

void AppDelegate::terminateWithoutConfirmation()
{
    applicationWillTerminate();
    QCoreApplication::quit();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_notifications->stopObserving();
    disconnect(m_notifications, nullptr, this, nullptr);
    disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    if (m_statusMenu)
        m_statusMenu->stopTimers();
    EditorRequestQueue::cancelPendingEditorRequestsOnTermination();
    m_quickTaskManager->stopAllTasksForTermination();
    Q_EMIT terminated();
}

void AppDelegate::presentErrorAlert(const QString &message, const QString &description, const QString &source)
{
    ErrorLogManager::shared().record(message, description, source);
    m_alerts.run(Alert{message, description, {}, false});
}

// ---- the editor-request queue ---------------------------------------------------------------

void AppDelegate::handleRequestNotification(const DistributedNotification &notification)
{
    // The notification only says that the queue changed; the folder is what counts.
    if (notification.name == AppConstants::requestNotificationName)
        processPendingRequests();
}

void AppDelegate::checkPendingRequests()
{
    processPendingRequests();
}

void AppDelegate::processPendingRequests()
{
    if (m_currentRequest || m_editorPanelController) {
        loadQueuedRequests();
        return;
    }
    QList<RequestFileIO::PendingRequest> pending;
    try {
        pending = EditorRequestQueue::recoverablePendingRequests(std::nullopt);
    } catch (const std::exception &error) {
        presentErrorAlert(QStringLiteral("Failed to read pending requests."), describe(error),
                          EditorRequestQueue::requestQueueSource);
        return;
    }
    if (pending.isEmpty()) {
        setQueuedRequests({});
        return;
    }
    QList<ComposerRequest> rest;
    for (qsizetype i = 1; i < pending.size(); ++i)
        rest.append(pending.at(i).request);
    setQueuedRequests(rest);
    m_currentRequestFile = pending.first().url;
    presentComposer(pending.first().request, pending.first().request.initialText, {}, std::nullopt);
}

void AppDelegate::loadQueuedRequests()
{
    QList<ComposerRequest> requests;
    try {
        for (const auto &pending : EditorRequestQueue::recoverablePendingRequests(
                 m_currentRequest ? std::optional(m_currentRequest->id) : std::nullopt))
            requests.append(pending.request);
    } catch (const std::exception &) {
        requests.clear();
    }
    setQueuedRequests(requests);
}

void AppDelegate::setQueuedRequests(const QList<ComposerRequest> &requests)
{
    m_queuedRequests = requests;
    Q_EMIT requestQueueChanged();
}

// ---- composers ------------------------------------------------------------------------------

void AppDelegate::openScratchComposer()
{
    // Taken now, while the application the user works in is still the active one.
    const auto context = preferredScratchSourceContext();
    QTimer::singleShot(0, this, [self = QPointer<AppDelegate>(this), context] {
        if (self)
            self->presentComposer(std::nullopt, QString(), {}, context);
    });
}

std::optional<QuickTaskSourceContext> AppDelegate::preferredScratchSourceContext() const
{
    // The window the user works in, unless it is one of ours.
    if (const auto frontmost = FrontmostApplication::current()) {
        const bool ours = frontmost->identifier == AppConstants::appBundleIdentifier
            || (frontmost->processId && *frontmost->processId == ownProcessIdentifier());
        if (!ours)
            return QuickTaskSourceContext{frontmost->identifier, frontmost->processId};
    }
    if (const auto terminal = m_focus.topmostTerminal()) {
        return QuickTaskSourceContext{terminal->windowClass,
                                      terminal->pid ? std::optional<qint32>(static_cast<qint32>(*terminal->pid))
                                                    : std::nullopt};
    }
    return std::nullopt;
}

void AppDelegate::presentComposer(const std::optional<ComposerRequest> &request, const QString &initialText,
                                  const QList<ScratchAttachment> &initialAttachments,
                                  const std::optional<QuickTaskSourceContext> &scratchSourceContext)
{
    if (request) {
        m_currentRequest = request;
        Q_EMIT requestQueueChanged();
        QuickTaskManager::noteWorkingDirectory(request->cwd);
        auto *panel = new ComposerPanelController(request, initialText, initialAttachments, std::nullopt, this);
        panel->setComposerDelegate(this);
        m_editorPanelController = panel;
        const QPointer<ComposerPanelController> guarded(panel);
        const ComposerRequest shown = *request;
        m_activationRequests->requestWindowActivation([self = QPointer<AppDelegate>(this), guarded, shown] {
            if (self && guarded)
                self->showEditorComposerWindow(guarded, shown);
        });
        return;
    }
    const auto context = scratchSourceContext ? scratchSourceContext : preferredScratchSourceContext();
    auto *panel = new ComposerPanelController(std::nullopt, initialText, initialAttachments, context, this);
    panel->setComposerDelegate(this);
    m_scratchPanelControllers.append(panel);
    const QPointer<ComposerPanelController> guarded(panel);
    m_activationRequests->requestWindowActivation([self = QPointer<AppDelegate>(this), guarded] {
        if (self && guarded)
            self->showScratchComposerWindow(guarded);
    });
}

void AppDelegate::showEditorComposerWindow(ComposerPanelController *panel, const ComposerRequest &request)
{
    // Placed before and after showing: the window manager may move a newly mapped window.
    ComposerWindowPlacement::position(panel->window(), request, *m_terminalWindows);
    panel->showWindow();
    ComposerWindowPlacement::position(panel->window(), request, *m_terminalWindows);
    WindowActivationCoordinator::activate(panel->window());
    panel->completeInitialPlacement();
}

void AppDelegate::showScratchComposerWindow(ComposerPanelController *panel)
{
    const auto place = [&] {
        ComposerWindowPlacement::positionScratchWindow(
            panel->window(), ComposerWindowPlacement::framesOf(openComposerWindows(panel->window())),
            *m_terminalWindows);
    };
    place();
    panel->showWindow();
    place();
    WindowActivationCoordinator::activate(panel->window());
    panel->completeInitialPlacement();
}

QList<QWidget *> AppDelegate::openComposerWindows(QWidget *excluding) const
{
    QList<QWidget *> windows;
    for (const auto &panel : m_scratchPanelControllers) {
        if (panel && panel->window() && panel->window() != excluding)
            windows.append(panel->window());
    }
    if (m_editorPanelController && m_editorPanelController->window() && m_editorPanelController->window() != excluding)
        windows.append(m_editorPanelController->window());
    return windows;
}

void AppDelegate::closeProgrammatically(ComposerPanelController *panel)
{
    panel->setProgrammaticClose(true);
    panel->close();
    panel->deleteLater();
}

void AppDelegate::forgetEditorPanel(ComposerPanelController *panel)
{
    if (m_editorPanelController == panel)
        m_editorPanelController = nullptr;
    m_currentRequest.reset();
    m_currentRequestFile.reset();
    Q_EMIT requestQueueChanged();
}

void AppDelegate::removeScratchPanel(ComposerPanelController *panel)
{
    m_scratchPanelControllers.removeIf([panel](const QPointer<ComposerPanelController> &entry) {
        return !entry || entry == panel;
    });
}

void AppDelegate::composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                                   const QList<ScratchAttachment> &attachments,
                                                   const std::optional<QuickTaskPreset> &preset,
                                                   const std::optional<ComposerRequest> &request)
{
    if (m_terminated)
        return;
    if (!request) {
        submitScratchComposer(controller, text, attachments, preset);
        return;
    }
    QuickTaskManager::noteWorkingDirectory(request->cwd);
    try {
        EditorRequestQueue::completeExternalEditorRequest(request->id, ComposerResponse::Disposition::Submitted, text,
                                                          m_currentRequestFile);
    } catch (const std::exception &error) {
        // The panel stays open and the request current, so the user can submit again.
        presentErrorAlert(QStringLiteral("Failed to write the editor response."), describe(error),
                          EditorRequestQueue::externalEditorSource);
        return;
    }
    closeProgrammatically(controller);
    forgetEditorPanel(controller);
    processPendingRequests();
    restoreFocusAfterClosingComposer(request, std::nullopt);
}

void AppDelegate::submitScratchComposer(ComposerPanelController *panel, const QString &text,
                                        const QList<ScratchAttachment> &attachments,
                                        const std::optional<QuickTaskPreset> &preset)
{
    const auto sourceContext = panel->scratchSourceContext();
    if (text.trimmed().isEmpty()) {
        panel->discardManagedImportedAttachments();
        closeProgrammatically(panel);
        removeScratchPanel(panel);
        processPendingRequests();
        restoreFocusAfterClosingComposer(std::nullopt, sourceContext);
        return;
    }
    const auto chosen = preset ? preset : AppSettings::selectedQuickTaskPreset();
    if (!chosen) {
        presentErrorAlert(QStringLiteral("No quick-task model preset is available."),
                          QStringLiteral("Choose a valid model in Preferences before starting a quick task."),
                          QuickTaskManager::errorSource);
        return;
    }
    try {
        // The prompt exactly as typed: leading and trailing blanks are the user's.
        m_quickTaskManager->startTask(text, sourceContext, attachments, *chosen, AppSettings::quickTaskCLIBackend());
    } catch (const std::exception &error) {
        presentErrorAlert(QStringLiteral("Failed to start the ") + shortName(AppSettings::quickTaskCLIBackend()) +
                              QStringLiteral(" task."),
                          describe(error), QuickTaskManager::errorSource);
        return;
    }
    // The attachments, imported copies included, now belong to the session.
    closeProgrammatically(panel);
    removeScratchPanel(panel);
    processPendingRequests();
    restoreFocusAfterClosingComposer(std::nullopt, sourceContext);
}

QFuture<void> AppDelegate::submitRemoteTerminalText(const QString &, ComposerPanelController *,
                                                    const ComposerRequest &)
{
    // Delivery into a terminal window for a request from the phone comes with the phone's
    // editor requests; no request of this application has a captured terminal yet.
    return async::failed<void>(Error(QStringLiteral("This editor request has no terminal window to deliver to.")));
}

void AppDelegate::composerPanelControllerDidCancel(ComposerPanelController *controller,
                                                   const std::optional<ComposerRequest> &request)
{
    if (m_terminated)
        return; // the shutdown has answered every waiting request already
    if (!request) {
        const auto sourceContext = controller->scratchSourceContext();
        controller->discardManagedImportedAttachments();
        closeProgrammatically(controller);
        removeScratchPanel(controller);
        processPendingRequests();
        restoreFocusAfterClosingComposer(std::nullopt, sourceContext);
        return;
    }
    try {
        EditorRequestQueue::completeExternalEditorRequest(request->id, ComposerResponse::Disposition::Cancelled,
                                                          std::nullopt, m_currentRequestFile);
    } catch (const std::exception &error) {
        presentErrorAlert(QStringLiteral("Failed to write the cancel response."), describe(error),
                          EditorRequestQueue::externalEditorSource);
        // When the window was closed by hand it is gone now; holding on to its request would leave
        // the queue stuck behind a composer that no longer exists. The request file is still
        // there, so the request is shown again.
        letGoOfClosedEditorPanel(controller);
        return;
    }
    controller->discardManagedImportedAttachments();
    closeProgrammatically(controller);
    forgetEditorPanel(controller);
    processPendingRequests();
    restoreFocusAfterClosingComposer(request, std::nullopt);
}

void AppDelegate::letGoOfClosedEditorPanel(const QPointer<ComposerPanelController> &panel)
{
    // The close that reported the cancel finishes after this call returns; look once it has.
    QTimer::singleShot(0, this, [this, panel] {
        if (!panel || m_editorPanelController != panel)
            return;
        if (panel->window() && panel->window()->isVisible())
            return; // the Cancel button: the panel stays open with its request
        panel->deleteLater();
        forgetEditorPanel(panel);
        processPendingRequests();
    });
}

// ---- focus hand-back ------------------------------------------------------------------------

void AppDelegate::restoreFocusAfterClosingComposer(const std::optional<ComposerRequest> &request,
                                                   const std::optional<QuickTaskSourceContext> &sourceContext)
{
    QTimer::singleShot(0, this, [this, request, sourceContext] {
        if (focusTopmostOpenComposerWindow())
            return;
        if (request)
            restoreFocus(request->sourceApplicationBundleIdentifier, request->sourceApplicationPID);
        else if (sourceContext)
            restoreFocus(sourceContext->bundleIdentifier, sourceContext->processIdentifier);
    });
}

bool AppDelegate::focusTopmostOpenComposerWindow()
{
    const QList<QWidget *> windows = openComposerWindows();
    if (windows.isEmpty())
        return false;
    QWidget *chosen = windows.last();
    for (QWidget *window : WindowActivationCoordinator::recentlyActivatedWindows()) {
        if (windows.contains(window)) {
            chosen = window;
            break;
        }
    }
    const QPointer<QWidget> guarded(chosen);
    m_activationRequests->requestWindowActivation([guarded] {
        if (guarded)
            WindowActivationCoordinator::activate(guarded);
    });
    return true;
}

void AppDelegate::restoreFocus(const std::optional<QString> &bundleIdentifier,
                               const std::optional<qint32> &processIdentifier)
{
    QTimer::singleShot(0, this, [this, bundleIdentifier, processIdentifier] {
        // Never ourselves: the point is to leave.
        if (processIdentifier && *processIdentifier != ownProcessIdentifier() && m_focus.activateProcess(*processIdentifier))
            return;
        if (bundleIdentifier)
            m_focus.activateApplication(*bundleIdentifier, ownProcessIdentifier());
    });
}

} // namespace lumora
