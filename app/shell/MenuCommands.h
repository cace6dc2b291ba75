// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace lumora {

class AlertPresenter;
class ErrorAlertPresenter;
class ErrorsWindowController;
class PreferencesWindowController;
class QuickTaskManager;
class UserNotificationCenter;
class WindowActivationRequests;
struct DistributedNotification;
struct UserNotificationResponse;

enum class EditorIntegrationPromptTrigger { Automatic, Manual };

// The shell's commands and small handlers around its auxiliary windows: the Preferences and
// Errors windows (created on first use and kept), the answers to completion notifications
// (Copy, and a click that opens the transcript), the diagnostic window-frame question of
// lumora-edit, and the editor-integration set-up prompt. Main thread.
class MenuCommands final : public QObject {
    Q_OBJECT
public:
    struct Services {
        AlertPresenter &alerts;
        WindowActivationRequests &activation;
        QuickTaskManager &quickTasks;
        const ErrorAlertPresenter &errors;
        // An editor request or any composer is open: the set-up prompt waits for another time.
        std::function<bool()> isComposing;
    };

    explicit MenuCommands(Services services, QObject *parent = nullptr);
    ~MenuCommands() override;

    // Registers the completion notification's "Copy" and answers the centre's responses.
    void configureNotifications(UserNotificationCenter &center);
    void handleNotificationResponse(const UserNotificationResponse &response);

    void openPreferences();
    void openErrors();
    void handleDebugWindowRequest(const DistributedNotification &notification);

    // 0.6 s from now, the automatic set-up prompt.
    void scheduleEditorIntegrationPromptIfNeeded();
    void presentEditorIntegrationPromptIfNeeded(EditorIntegrationPromptTrigger trigger);

    PreferencesWindowController &preferencesWindowController();
    ErrorsWindowController &errorsWindowController();

private:
    Services m_services;
    std::unique_ptr<PreferencesWindowController> m_preferences;
    std::unique_ptr<ErrorsWindowController> m_errors;
    // lumora-edit asks again every 0.35 s until the answer is there; each path is answered once.
    QSet<QString> m_answeredDebugPaths;
};

} // namespace lumora
