// SPDX-License-Identifier: MIT
#pragma once

#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "common/WindowActivationRequests.h"

#include "lumora/ComposerRequest.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace lumora {

class AlertPresenter;
class GlobalHotkeyBackend;
class GlobalShortcutRegistry;
class QuickTaskManager;
class StatusMenuController;
class TerminalWindowLocator;
class DistributedNotificationCenter;
class WindowFocus;
struct DistributedNotification;
struct QuickTaskSourceContext;
struct ScratchAttachment;

// The application's one long-lived object: start-up and shutdown, the editor-request queue and
// its composer, the quick-task composers, focus hand-back, and the one way failures are shown
// (presentErrorAlert). Main thread only.
class AppDelegate final : public QObject, public ComposerPanelControllerDelegate {
    Q_OBJECT
public:
    // The presenter shows every alert; the focus service raises windows of other applications.
    AppDelegate(AlertPresenter &alerts, WindowFocus &focus, QObject *parent = nullptr);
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

    // Records an error-log entry (title the message, detail the description) and shows a
    // modal warning alert with the same texts.
    void presentErrorAlert(const QString &message, const QString &description, const QString &source);

    static QString quitConfirmationDetail(int runningTaskCount, int waitingEditorRequestCount,
                                          int openScratchComposerCount);
    int activeEditorRequestCount();

    // The editor-request queue.
    void handleRequestNotification(const DistributedNotification &notification);
    void checkPendingRequests();
    void processPendingRequests();
    void loadQueuedRequests();

    // Composers.
    void openScratchComposer();
    void presentComposer(const std::optional<ComposerRequest> &request, const QString &initialText,
                         const QList<ScratchAttachment> &initialAttachments,
                         const std::optional<QuickTaskSourceContext> &scratchSourceContext);
    std::optional<QuickTaskSourceContext> preferredScratchSourceContext() const;
    QList<QWidget *> openComposerWindows(QWidget *excluding = nullptr) const;

    // What the status menu and the tests read.
    const std::optional<ComposerRequest> &currentRequest() const { return m_currentRequest; }
    const QList<ComposerRequest> &queuedRequests() const { return m_queuedRequests; }
    ComposerPanelController *editorPanelController() const { return m_editorPanelController; }
    QuickTaskManager &quickTaskManager() const { return *m_quickTaskManager; }
    StatusMenuController *statusMenuController() const { return m_statusMenu; }
    GlobalShortcutRegistry *globalShortcuts() const { return m_shortcuts; }
    const QList<QPointer<ComposerPanelController>> &scratchPanelControllers() const
    {
        return m_scratchPanelControllers;
    }

    // ComposerPanelControllerDelegate
    void composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                          const QList<ScratchAttachment> &attachments,
                                          const std::optional<QuickTaskPreset> &preset,
                                          const std::optional<ComposerRequest> &request) override;
    QFuture<void> submitRemoteTerminalText(const QString &text, ComposerPanelController *controller,
                                           const ComposerRequest &request) override;
    void composerPanelControllerDidCancel(ComposerPanelController *controller,
                                          const std::optional<ComposerRequest> &request) override;

Q_SIGNALS:
    // The open request or the waiting ones changed (the status menu shows them).
    void requestQueueChanged();
    // Shutdown ran; the event loop is about to end.
    void terminated();

private:
    void prepareApplicationSupportData();
    void configureStatusItem();
    void registerGlobalShortcuts();
    void handleApplicationDidBecomeActive();
    void setQueuedRequests(const QList<ComposerRequest> &requests);

    void showEditorComposerWindow(ComposerPanelController *panel, const ComposerRequest &request);
    void showScratchComposerWindow(ComposerPanelController *panel);
    void closeProgrammatically(ComposerPanelController *panel);
    void forgetEditorPanel(ComposerPanelController *panel);
    void removeScratchPanel(ComposerPanelController *panel);
    void submitScratchComposer(ComposerPanelController *panel, const QString &text,
                               const QList<ScratchAttachment> &attachments,
                               const std::optional<QuickTaskPreset> &preset);
    void letGoOfClosedEditorPanel(const QPointer<ComposerPanelController> &panel);

    void restoreFocusAfterClosingComposer(const std::optional<ComposerRequest> &request,
                                          const std::optional<QuickTaskSourceContext> &sourceContext);
    bool focusTopmostOpenComposerWindow();
    void restoreFocus(const std::optional<QString> &bundleIdentifier, const std::optional<qint32> &processIdentifier);

    AlertPresenter &m_alerts;
    WindowFocus &m_focus;
    std::optional<ComposerRequest> m_currentRequest;
    // The file the open request was read from (its name need not be the request's id).
    std::optional<QString> m_currentRequestFile;
    QList<ComposerRequest> m_queuedRequests;
    QPointer<ComposerPanelController> m_editorPanelController;
    QList<QPointer<ComposerPanelController>> m_scratchPanelControllers;
    WindowActivationRequests *m_activationRequests = nullptr;
    QuickTaskManager *m_quickTaskManager = nullptr;
    StatusMenuController *m_statusMenu = nullptr;
    std::unique_ptr<GlobalHotkeyBackend> m_hotkeys;
    GlobalShortcutRegistry *m_shortcuts = nullptr;
    DistributedNotificationCenter *m_notifications = nullptr;
    std::unique_ptr<TerminalWindowLocator> m_terminalWindows;
    bool m_launched = false;
    bool m_terminated = false;
};

} // namespace lumora
