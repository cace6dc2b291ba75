// SPDX-License-Identifier: MIT
#pragma once

#include "agents/TaskCLIExecutableLocator.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace lumora {

class QuickTaskPresetEditorView;
class ShortcutRecorder;

// The content of the Preferences window: one scrolling column (quick-task shortcut and
// backend, model presets, voice drafting, notifications and editor set-up, permissions) above
// a footer of hints and the Close button. Every control applies its change at once.
class PreferencesView final : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesView(QWidget *parent = nullptr);
    ~PreferencesView() override;

    // Set by the window controller: shows the permissions window.
    std::function<void()> onOpenPermissions;
    // Set by the application: shows the editor set-up prompt on demand.
    std::function<void()> onShowEditorIntegrationPrompt;

    void refreshQuickTaskBackend();
    void refreshVoicePromptRewriteModel();
    void refreshEditorSetupPromptControls();
    void refreshPermissionSummary();
    void refreshPresets();

    // The height the column needs beyond what the scroll area shows now (0 when all fits).
    int additionalHeightNeededToAvoidScrolling();
    // The height of everything around the column (footer, margins).
    int chromeHeight() const;
    int columnHeight() const;
    void scrollToTop();
    // Puts the focus on Close, where the window opens.
    void focusCloseButton();

    static QString quickTaskBackendMenuTitle(QuickTaskCLIBackend backend,
                                             const std::optional<QuickTaskCLIInstallationAvailability> &availability);

    // The controls, for the window's tests and screenshots.
    ShortcutRecorder *shortcutRecorder() const { return m_shortcutRecorder; }
    ShortcutRecorder *voiceShortcutRecorder() const { return m_voiceShortcutRecorder; }
    QComboBox *backendPopUp() const { return m_backendPopUp; }
    QComboBox *voiceModelPopUp() const { return m_voiceModelPopUp; }
    QComboBox *voiceThinkingPopUp() const { return m_voiceThinkingPopUp; }
    QCheckBox *notificationsToggle() const { return m_notificationsToggle; }
    QLabel *editorSetupDetail() const { return m_editorSetupDetail; }
    QPushButton *editorSetupButton() const { return m_editorSetupButton; }
    QLabel *permissionsTitle() const { return m_permissionsTitle; }
    QLabel *permissionsDetail() const { return m_permissionsDetail; }
    QPushButton *permissionsButton() const { return m_permissionsButton; }
    QPushButton *closeButton() const { return m_closeButton; }
    QuickTaskPresetEditorView *presetEditor() const { return m_presetEditor; }
    QScrollArea *scrollArea() const { return m_scrollArea; }

Q_SIGNALS:
    // A backend availability check finished and its result was applied.
    void backendAvailabilityApplied();
    // The permission summary was read again.
    void permissionSummaryRefreshed();

private:
    QWidget *buildColumn();
    QWidget *buildFooter();
    void orderTabStops();
    void applyQuickTaskBackendMenuItems(
        QuickTaskCLIBackend selected,
        const QMap<QuickTaskCLIBackend, QuickTaskCLIInstallationAvailability> &availabilities);
    void quickTaskBackendChanged();
    void voicePromptModelChanged();
    void voicePromptThinkingChanged();
    void applicationDidBecomeActive();

    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_column = nullptr;
    ShortcutRecorder *m_shortcutRecorder = nullptr;
    ShortcutRecorder *m_voiceShortcutRecorder = nullptr;
    QComboBox *m_backendPopUp = nullptr;
    QComboBox *m_voiceModelPopUp = nullptr;
    QComboBox *m_voiceThinkingPopUp = nullptr;
    QCheckBox *m_notificationsToggle = nullptr;
    QLabel *m_editorSetupDetail = nullptr;
    QPushButton *m_editorSetupButton = nullptr;
    QLabel *m_permissionsTitle = nullptr;
    QLabel *m_permissionsDetail = nullptr;
    QPushButton *m_permissionsButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QuickTaskPresetEditorView *m_presetEditor = nullptr;
    // Each availability check gets a number; an answer whose number is not the latest is
    // dropped, so a late result never overrides a newer choice.
    quint64 m_availabilityCheck = 0;
};

} // namespace lumora
