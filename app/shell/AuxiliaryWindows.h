// SPDX-License-Identifier: MIT
#pragma once

#include "windows/DebugWindowFrameAnswer.h"
#include "windows/EditorIntegrationPromptWindowController.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace lumora {

class AlertPresenter;
class ErrorAlertPresenter;
class ErrorsWindowController;
class PreferencesWindowController;
class WindowActivationRequests;
struct DistributedNotification;

enum class EditorIntegrationPromptTrigger { Automatic, Manual };

// The shell's side of its auxiliary windows: the Preferences and Errors windows (created on
// first use and kept), the diagnostic window-frame question of lumora-edit, and the
// editor-integration set-up prompt. Main thread.
class AuxiliaryWindows final : public QObject {
    Q_OBJECT
public:
    struct Services {
        AlertPresenter &alerts;
        WindowActivationRequests &activation;
        const ErrorAlertPresenter &errors;
        // An editor request or any composer is open: the set-up prompt waits for another time.
        std::function<bool()> isComposing;
    };

    explicit AuxiliaryWindows(Services services, QObject *parent = nullptr);
    ~AuxiliaryWindows() override;

    void openPreferences();
    void openErrors();
    void handleDebugWindowRequest(const DistributedNotification &notification);

    // 0.6 s from now, the automatic set-up prompt.
    void scheduleEditorIntegrationPromptIfNeeded();
    // Shows the set-up prompt when the set-up needs the user (or, asked from Preferences, says
    // why not). The prompt waits beside the other windows; its answer is carried out when it
    // comes. While one is open, it is brought to the front instead of a second one.
    void presentEditorIntegrationPromptIfNeeded(EditorIntegrationPromptTrigger trigger);
    // The set-up prompt while it is open.
    EditorIntegrationPromptWindowController *setUpPrompt() const;

    PreferencesWindowController &preferencesWindowController();
    ErrorsWindowController &errorsWindowController();

private:
    void carryOutPromptAnswer(EditorIntegrationPromptWindowController *prompt);
    void withdrawUnreadDebugAnswer(const QString &responsePath);

    Services m_services;
    std::unique_ptr<PreferencesWindowController> m_preferences;
    std::unique_ptr<ErrorsWindowController> m_errors;
    QPointer<EditorIntegrationPromptWindowController> m_prompt;
    // lumora-edit asks again every 0.35 s until the answer is there; each path is answered once.
    QSet<QString> m_answeredDebugPaths;
    // Answers written and not yet known to be read: taken back once their lumora-edit can no
    // longer be waiting for them, and when the application quits.
    QHash<QString, DebugWindowFrameAnswer::WrittenAnswer> m_unreadDebugAnswers;
};

} // namespace lumora
