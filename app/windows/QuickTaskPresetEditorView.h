// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskModelCatalog.h"
#include "agents/QuickTaskPresetSettings.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QListWidget;
class QToolButton;
class QLabel;

namespace lumora {

class ShortcutRecorder;

// The model presets of the current quick-task backend: a list of one to nine presets (their
// order is the preset menu's; row i answers to the shortcut quickTaskPreset<i+1>) and, for the
// row being edited, its shortcut, model and reasoning effort. The editor keeps a repaired
// working copy and hands every change to onSettingsChanged; it stores nothing itself.
class QuickTaskPresetEditorView final : public QWidget {
    Q_OBJECT
public:
    explicit QuickTaskPresetEditorView(QWidget *parent = nullptr);

    // Receives the repaired settings after every edit.
    std::function<void(const QuickTaskPresetSettings &)> onSettingsChanged;

    // Reloads the backend's models and shows these settings.
    void refresh(const QuickTaskPresetSettings &settings);

    const QuickTaskPresetSettings &settings() const { return m_settings; }
    int editedRow() const { return m_editedRow; }

    // The controls, for the window's tests.
    QListWidget *list() const { return m_list; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *removeButton() const { return m_removeButton; }
    QComboBox *modelPopUp() const { return m_modelPopUp; }
    QComboBox *reasoningPopUp() const { return m_reasoningPopUp; }
    ShortcutRecorder *shortcutRecorder() const { return m_shortcutRecorder; }

private:
    void loadModels();
    void applySettings(const QuickTaskPresetSettings &settings);
    void persistSettings();
    void reloadList();
    void applySelectionState();
    void reloadDetailEditor();
    void reloadDetailControls();
    void reloadShortcutRecorder();
    void updateButtons();
    bool isValidRow(int row) const;

    void addPreset();
    void removePreset();
    void modelChanged();
    void reasoningChanged();
    // Sets the edited row's field to the pop-up's chosen identifier and stores the repaired settings.
    void changeEditedPreset(const QComboBox *popUp, QString QuickTaskPreset::*field);
    void listSelectionChanged();

    QList<QuickTaskModelCatalog::Model> m_models;
    QList<QuickTaskPresetModelOption> m_modelOptions;
    QuickTaskPresetSettings m_settings;
    int m_editedRow = -1;
    bool m_hasAppliedInitialSelection = false;
    bool m_synchronizingSelection = false;

    QListWidget *m_list;
    QToolButton *m_addButton;
    QToolButton *m_removeButton;
    QWidget *m_detail;
    QWidget *m_shortcutRecorderContainer;
    ShortcutRecorder *m_shortcutRecorder;
    QComboBox *m_modelPopUp;
    QComboBox *m_reasoningPopUp;
};

} // namespace lumora
