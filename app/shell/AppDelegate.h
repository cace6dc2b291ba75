// SPDX-License-Identifier: MIT
#pragma once

#include "shell/ErrorAlertPresenter.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace lumora {

class AlertPresenter;
class ApplicationShortcuts;
class AuxiliaryWindows;
class ComposerPresenter;
class DistributedNotificationCenter;
class EditorRequestRoad;
class GlobalHotkeyBackend;
class GlobalShortcutRegistry;
class LumoraSyncCoordinator;
class QuickTaskManager;
class QuickTaskResults;
class RelayPairingCommand;
class RelayPairingSession;
class RelaySyncServices;
class StatusMenuController;
class TerminalControl;
class WindowActivationRequests;
class WindowFocus;

// The application's one long-lived object: start-up in its fixed order, quit and termination,
// and the wiring between the parts it owns. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // The presenter shows every alert; the focus service raises windows of other applications;
    // the terminal control types into terminal windows.
    AppDelegate(AlertPresenter &alerts, WindowFocus &focus, TerminalControl &terminals, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Start-up, in its fixed order; runs once.
    void applicationDidFinishLaunching();
    // The quit confirmation: true to terminate now.
    bool applicationShouldTerminate();
    // Orderly shutdown: waiting editor requests are answered "cancelled", runs are stopped.
    // Runs once; later calls do nothing.
    void applicationWillTerminate();

    // The menu's Quit: asks when something would be lost, then shuts down and leaves the loop.
    void quit();
    // SIGTERM, SIGINT, SIGHUP: the same shutdown without asking (nobody is there to answer).
    void terminateWithoutConfirmation();
    // Longest that leaving the event loop waits for the relay to take the last host record.
    static constexpr int lastHostRecordWaitMilliseconds = 5000;

    // Records an error-log entry (title the message, detail the description) and shows a
    // modal warning alert with the same texts.
    void presentErrorAlert(const QString &message, const QString &description, const QString &source);

    static QString quitConfirmationDetail(int runningTaskCount, int waitingEditorRequestCount,
                                          int openScratchComposerCount);

    QuickTaskManager &quickTaskManager() const { return *m_quickTaskManager; }
    // The completion notification, Copy and the transcript of finished quick tasks.
    QuickTaskResults &quickTaskResults() const { return *m_quickTaskResults; }
    ComposerPresenter &composers() const { return *m_composers; }
    EditorRequestRoad &editorRequests() const { return *m_editorRequests; }
    // Preferences, Errors, the window-frame question, the set-up prompt.
    AuxiliaryWindows &auxiliaryWindows() const { return *m_auxiliaryWindows; }
    // Made at launch.
    StatusMenuController *statusMenuController() const { return m_statusMenu.get(); }
    GlobalShortcutRegistry *globalShortcuts() const { return m_shortcuts.get(); }
    // The status menu's "Pair iPhone…"; made at launch.
    RelayPairingCommand *pairIPhoneCommand() const { return m_pairIPhone.get(); }
    // The phone sync; made at launch, running while a pairing exists.
    LumoraSyncCoordinator *syncCoordinator() const { return m_syncCoordinator.get(); }

Q_SIGNALS:
    // Shutdown ran; the event loop is about to end.
    void terminated();

private:
    void leaveEventLoop();
    void prepareApplicationSupportData();
    // Launch: the stored assistant program settled once against what is installed, in the
    // background (with nothing stored, the first ready one; a stored one that is missing
    // gives way to one that is there).
    void normalizeQuickTaskCLIBackendSelection();
    void configureStatusItem();
    void configurePhonePairing();
    void configureLumoraSync();
    void registerGlobalShortcuts();

    AlertPresenter &m_alerts;
    WindowFocus &m_focus;
    // Each part uses only those declared before it, and goes before them.
    const ErrorAlertPresenter m_errors;
    const std::unique_ptr<WindowActivationRequests> m_activationRequests;
    const std::unique_ptr<QuickTaskManager> m_quickTaskManager;
    const std::unique_ptr<QuickTaskResults> m_quickTaskResults;
    const std::unique_ptr<DistributedNotificationCenter> m_notifications;
    const std::unique_ptr<ComposerPresenter> m_composers;
    const std::unique_ptr<EditorRequestRoad> m_editorRequests;
    const std::unique_ptr<AuxiliaryWindows> m_auxiliaryWindows;
    std::unique_ptr<ApplicationShortcuts> m_applicationShortcuts;
    std::unique_ptr<GlobalHotkeyBackend> m_hotkeys;
    std::unique_ptr<GlobalShortcutRegistry> m_shortcuts;
    std::unique_ptr<RelaySyncServices> m_relaySync; // the relay client, for the life of the process
    std::unique_ptr<RelayPairingSession> m_pairingSession;
    std::unique_ptr<RelayPairingCommand> m_pairIPhone;
    std::unique_ptr<LumoraSyncCoordinator> m_syncCoordinator;
    std::unique_ptr<StatusMenuController> m_statusMenu;
    bool m_launched = false;
    bool m_terminated = false;
    QFuture<void> m_lastHostRecord; // sent by the sync's stop() at termination
};

} // namespace lumora
