// SPDX-License-Identifier: MIT
#include "windows/QuickTaskPresetEditorView.h"

#include "windows/PopUpItems.h"
#include "windows/WindowStyle.h"

#include "agents/AppSettings.h"
#include "common/ShortcutNames.h"
#include "platform/hotkeys/ShortcutRecorder.h"

#include "lumora/UserDefaults.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace lumora {

namespace {

// These two constants fix the list's height in the constructor: four rows, each 24 pixels plus 2.
constexpr int visibleRows = 4;
constexpr int rowHeight = 24;

QLabel *fieldLabel(const QString &text, int width)
{
    // Labels in one column share a width so that their controls line up; the 4 pixels give the
    // text a little margin.
    auto *label = WindowStyle::label(text, 11, QFont::Medium, WindowStyle::Tone::Secondary);
    // At least the given width, and never less than the text needs in this font.
    label->setFixedWidth(std::max(width, label->fontMetrics().horizontalAdvance(text) + 4));
    return label;
}

QHBoxLayout *detailRow(QLabel *label, QWidget *control)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(control, 0, Qt::AlignVCenter);
    // The trailing stretch keeps the label and the control at their natural widths, on the left.
    row->addStretch(1);
    return row;
}

} // namespace

QuickTaskPresetEditorView::QuickTaskPresetEditorView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuickTaskPresetEditor"));
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("presetList"));
    m_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Example: 4 × (24 + 2) = 104, plus 2 for a 1-pixel frame on each side, gives 106.
    m_list->setFixedHeight(visibleRows * (rowHeight + 2) + 2 * m_list->frameWidth());
    m_list->setMinimumWidth(250);
    // The selected row looks the same with or without the focus: the frame shows it.
    m_list->setStyleSheet(QStringLiteral("QListWidget:focus { border: 1px solid palette(highlight); }"));
    // Selection changes made by code are ignored in listSelectionChanged while
    // m_synchronizingSelection is set.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &QuickTaskPresetEditorView::listSelectionChanged);

    m_addButton = new QToolButton;
    m_addButton->setObjectName(QStringLiteral("addPresetButton"));
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setToolTip(QStringLiteral("Add preset"));
    m_addButton->setAutoRaise(true);
    m_addButton->setFixedSize(24, 24);
    connect(m_addButton, &QToolButton::clicked, this, &QuickTaskPresetEditorView::addPreset);
    m_removeButton = new QToolButton;
    m_removeButton->setObjectName(QStringLiteral("removePresetButton"));
    m_removeButton->setText(QStringLiteral("\u2212"));
    m_removeButton->setToolTip(QStringLiteral("Remove selected preset"));
    m_removeButton->setAutoRaise(true);
    m_removeButton->setFixedSize(24, 24);
    connect(m_removeButton, &QToolButton::clicked, this, &QuickTaskPresetEditorView::removePreset);
    auto *footer = new QHBoxLayout;
    footer->setSpacing(0);
    footer->addWidget(m_addButton);
    footer->addWidget(m_removeButton);
    footer->addStretch(1);
    auto *listColumn = new QVBoxLayout;
    listColumn->setSpacing(2);
    listColumn->addWidget(m_list);
    listColumn->addLayout(footer);

    m_shortcutRecorderContainer = new QWidget;
    // The minimum size keeps the shortcut row from collapsing while the recorder inside it is
    // hidden.
    m_shortcutRecorderContainer->setMinimumSize(170, 24);
    auto *recorderLayout = new QHBoxLayout(m_shortcutRecorderContainer);
    recorderLayout->setContentsMargins(0, 0, 0, 0);
    // Bound at first to the first preset's name; reloadShortcutRecorder rebinds it to the edited
    // row and shows it only when that row is valid.
    m_shortcutRecorder = new ShortcutRecorder(ShortcutNames::quickTaskPresetSelectionNames().at(0),
                                              UserDefaults::standard(), m_shortcutRecorderContainer);
    m_shortcutRecorder->setObjectName(QStringLiteral("presetShortcutRecorder"));
    m_shortcutRecorder->hide();
    recorderLayout->addWidget(m_shortcutRecorder);
    m_modelPopUp = new PopUpButton;
    m_modelPopUp->setObjectName(QStringLiteral("presetModelPopUp"));
    m_modelPopUp->setMinimumWidth(210);
    // QComboBox emits activated only for a user's choice, so refilling and selecting items in code
    // does not write back into the presets.
    connect(m_modelPopUp, &QComboBox::activated, this, &QuickTaskPresetEditorView::modelChanged);
    m_reasoningPopUp = new PopUpButton;
    m_reasoningPopUp->setObjectName(QStringLiteral("presetReasoningPopUp"));
    m_reasoningPopUp->setFixedWidth(140);
    connect(m_reasoningPopUp, &QComboBox::activated, this, &QuickTaskPresetEditorView::reasoningChanged);
    auto *hint = WindowStyle::wrappingLabel(QStringLiteral("Row order controls the menu. Shortcuts are optional."), 11);

    m_detail = new QWidget;
    auto *detailStack = new QVBoxLayout(m_detail);
    detailStack->setContentsMargins(0, 0, 0, 0);
    detailStack->setSpacing(10);
    detailStack->addLayout(detailRow(fieldLabel(QStringLiteral("Shortcut"), 54), m_shortcutRecorderContainer));
    detailStack->addLayout(detailRow(fieldLabel(QStringLiteral("Model"), 54), m_modelPopUp));
    detailStack->addLayout(detailRow(fieldLabel(QStringLiteral("Reasoning"), 72), m_reasoningPopUp));
    detailStack->addWidget(hint);
    detailStack->addStretch(1);
    // reloadDetailControls sets this effect's opacity: 0.45 with no edited row, 1.0 otherwise.
    m_detail->setGraphicsEffect(new QGraphicsOpacityEffect(m_detail));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addLayout(listColumn, 1);
    layout->addWidget(m_detail, 1, Qt::AlignTop);

    // The models must be loaded first, because sanitized checks the presets against m_models.
    loadModels();
    m_settings = QuickTaskPresetSettings::sanitized(std::nullopt, m_models, AppSettings::quickTaskCLIBackend());
    applySettings(m_settings);

    // The settings or the shortcuts may change elsewhere (the composer stores the chosen
    // preset, a recorder stores a shortcut): the rows show what is stored now.
    // The recorder stays: it may be the one that just stored a shortcut.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this] {
        // Only the titles and controls are redrawn from the current working copy; m_settings
        // itself is not re-read here.
        loadModels();
        reloadList();
        reloadDetailControls();
    });
}

void QuickTaskPresetEditorView::loadModels()
{
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    m_models = QuickTaskModelCatalog::availableModels(backend);
    // m_models and m_modelOptions are always loaded together from the same backend.
    m_modelOptions = QuickTaskModelCatalog::presetModelOptions(backend, m_models);
}

void QuickTaskPresetEditorView::refresh(const QuickTaskPresetSettings &settings)
{
    loadModels();
    applySettings(settings);
}

bool QuickTaskPresetEditorView::isValidRow(int row) const
{
    // -1 is never valid; the upper bound is the current preset count.
    return row >= 0 && row < m_settings.presets.size();
}

void QuickTaskPresetEditorView::applySettings(const QuickTaskPresetSettings &settings)
{
    m_settings = QuickTaskPresetSettings::sanitized(settings, m_models, AppSettings::quickTaskCLIBackend());
    // The first non-empty settings select row 0, once. Later applies keep the edited row, clamped
    // to the new count: for example, row 5 with 3 presets becomes row 2. With no presets the clamp
    // gives -1.
    if (!m_hasAppliedInitialSelection && !m_settings.presets.isEmpty()) {
        m_editedRow = 0;
        m_hasAppliedInitialSelection = true;
    } else if (m_editedRow >= 0) {
        m_editedRow = std::min(m_editedRow, int(m_settings.presets.size()) - 1);
    }
    reloadList();
    applySelectionState();
    // Four rows show; a scroll bar only from five on.
    m_list->setVerticalScrollBarPolicy(m_settings.presets.size() >= 5 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void QuickTaskPresetEditorView::persistSettings()
{
    // Repaired before the hand-over, so onSettingsChanged always receives the repaired copy.
    m_settings = QuickTaskPresetSettings::sanitized(m_settings, m_models, AppSettings::quickTaskCLIBackend());
    if (m_editedRow >= 0)
        m_editedRow = std::min(m_editedRow, int(m_settings.presets.size()) - 1);
    reloadList();
    applySelectionState();
    if (onSettingsChanged)
        onSettingsChanged(m_settings);
}

void QuickTaskPresetEditorView::reloadList()
{
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    // Removing items can change the selection; the flag keeps listSelectionChanged from treating
    // that as the user's choice.
    m_synchronizingSelection = true;
    // Items are reused: surplus items are dropped from the end, missing ones are appended, then
    // every item is retitled. This avoids a full clear that would reset the selection.
    while (m_list->count() > m_settings.presets.size())
        delete m_list->takeItem(m_list->count() - 1);
    for (int row = 0; row < m_settings.presets.size(); ++row) {
        if (row >= m_list->count()) {
            auto *item = new QListWidgetItem(m_list);
            // Width 0 leaves the width to the list; every row is 24 pixels high, matching
            // setUniformItemSizes.
            item->setSizeHint(QSize(0, rowHeight));
        }
        m_list->item(row)->setText(m_settings.presets.at(row).menuTitle(row, backend));
    }
    m_synchronizingSelection = false;
}

void QuickTaskPresetEditorView::applySelectionState()
{
    // The flag also covers these calls, which would otherwise re-enter listSelectionChanged.
    m_synchronizingSelection = true;
    if (isValidRow(m_editedRow)) {
        m_list->setCurrentRow(m_editedRow, QItemSelectionModel::ClearAndSelect);
        m_list->scrollToItem(m_list->item(m_editedRow));
    } else {
        m_list->clearSelection();
        m_list->setCurrentRow(-1, QItemSelectionModel::Clear);
    }
    m_synchronizingSelection = false;
    // The details are reloaded only after the list shows the edited row, so both agree.
    reloadDetailEditor();
    updateButtons();
}

void QuickTaskPresetEditorView::updateButtons()
{
    m_addButton->setEnabled(m_settings.presets.size() < QuickTaskPresetSettings::maximumPresetCount);
    // Remove needs at least two presets, so the list never becomes empty through this button, and
    // it needs a valid edited row.
    m_removeButton->setEnabled(m_settings.presets.size() >= 2 && isValidRow(m_editedRow));
}

void QuickTaskPresetEditorView::reloadShortcutRecorder()
{
    // One recorder, bound to the edited row's name: it keeps its place among the window's
    // focus stops, and the focus, when the row changes.
    const auto &names = ShortcutNames::quickTaskPresetSelectionNames();
    // A row beyond the available shortcut names hides the recorder, even when the preset exists.
    const bool hasRow = m_editedRow >= 0 && m_editedRow < names.size() && isValidRow(m_editedRow);
    // The recorder is rebound only when the name actually changes.
    if (hasRow && m_shortcutRecorder->shortcutName() != names.at(m_editedRow))
        m_shortcutRecorder->setShortcutName(names.at(m_editedRow));
    m_shortcutRecorder->setVisible(hasRow);
}

void QuickTaskPresetEditorView::reloadDetailEditor()
{
    reloadShortcutRecorder();
    reloadDetailControls();
}

void QuickTaskPresetEditorView::reloadDetailControls()
{
    auto *opacity = static_cast<QGraphicsOpacityEffect *>(m_detail->graphicsEffect());
    // With no edited row, both pop-ups are emptied, disabled and dimmed.
    if (!isValidRow(m_editedRow)) {
        m_modelPopUp->clear();
        m_reasoningPopUp->clear();
        m_modelPopUp->setEnabled(false);
        m_reasoningPopUp->setEnabled(false);
        opacity->setOpacity(0.45);
        return;
    }
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const QuickTaskPreset &preset = m_settings.presets.at(m_editedRow);
    QList<QuickTaskPresetModelOption> options = m_modelOptions;
    // An OpenCode model that its configuration no longer lists stays choosable.
    if (backend == QuickTaskCLIBackend::OpenCode && !preset.model.isEmpty()
        && std::none_of(options.cbegin(), options.cend(),
                        [&](const auto &option) { return option.identifier == preset.model; }))
        options.append({preset.model, QStringLiteral("custom (") + preset.model.toLower() + QLatin1Char(')')});
    PopUpItems::fill(m_modelPopUp, options);
    PopUpItems::select(m_modelPopUp, preset.model);
    m_modelPopUp->setEnabled(!options.isEmpty());
    opacity->setOpacity(1.0);

    QStringList levels;
    // OpenCode always offers its fixed efforts. Other backends offer the resolved model's levels;
    // an unresolved model leaves the list empty and the pop-up disabled.
    if (backend == QuickTaskCLIBackend::OpenCode) {
        levels = openCodeReasoningEfforts();
    } else if (const auto model = preset.resolvedModel(m_models)) {
        levels = model->supportedReasoningLevels;
    }
    const bool hasLevels = backend == QuickTaskCLIBackend::OpenCode || preset.resolvedModel(m_models).has_value();
    PopUpItems::fillEfforts(m_reasoningPopUp, levels, /*markMediumDefault=*/true);
    PopUpItems::select(m_reasoningPopUp, preset.reasoningEffort);
    m_reasoningPopUp->setEnabled(hasLevels);
}

void QuickTaskPresetEditorView::addPreset()
{
    // Repeats the add button's limit, in case the slot is called while the button is disabled.
    if (m_settings.presets.size() >= QuickTaskPresetSettings::maximumPresetCount)
        return;
    const bool openCode = AppSettings::quickTaskCLIBackend() == QuickTaskCLIBackend::OpenCode;
    // The new preset has no model. Its effort is "medium" for OpenCode and empty otherwise;
    // persistSettings repairs it.
    m_settings.presets.append({QString(), openCode ? QStringLiteral("medium") : QString()});
    m_editedRow = int(m_settings.presets.size()) - 1;
    persistSettings();
}

void QuickTaskPresetEditorView::removePreset()
{
    const int row = m_editedRow;
    // The same rule that enables the remove button.
    if (m_settings.presets.size() < 2 || !isValidRow(row))
        return;
    m_settings.presets.removeAt(row);
    const int last = int(m_settings.presets.size()) - 1;
    int &selected = m_settings.selectedPresetIndex;
    // The selected index keeps pointing at the same preset. Example: with 4 presets and index 3
    // selected, removing row 1 gives 2. Removing the selected row itself leaves the selection on
    // the row that moves into its place, or on the new last row: removing row 3 of 4 gives min(3,
    // 2) = 2.
    if (row < selected)
        selected -= 1;
    else if (row == selected)
        selected = std::min(row, last);
    // The edited row moves by the same rule.
    m_editedRow = std::min(row, last);
    persistSettings();
}

void QuickTaskPresetEditorView::modelChanged()
{
    changeEditedPreset(m_modelPopUp, &QuickTaskPreset::model);
}

void QuickTaskPresetEditorView::reasoningChanged()
{
    changeEditedPreset(m_reasoningPopUp, &QuickTaskPreset::reasoningEffort);
}

void QuickTaskPresetEditorView::changeEditedPreset(const QComboBox *popUp, QString QuickTaskPreset::*field)
{
    // When the pop-up has no chosen identifier, nothing changes.
    const auto chosen = PopUpItems::selectedIdentifier(popUp);
    if (!isValidRow(m_editedRow) || !chosen)
        return;
    // The whole preset is copied and repaired, not only the changed field.
    QuickTaskPreset preset = m_settings.presets.at(m_editedRow);
    preset.*field = *chosen;
    // The repair also replaces an effort that a newly chosen model does not take.
    m_settings.presets[m_editedRow] = QuickTaskPreset::sanitized(preset, m_models, AppSettings::quickTaskCLIBackend());
    persistSettings();
}

void QuickTaskPresetEditorView::listSelectionChanged()
{
    if (m_synchronizingSelection)
        return;
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // No selection gives -1, meaning that no row is edited.
    const int row = selected.isEmpty() ? -1 : m_list->row(selected.first());
    const int edited = isValidRow(row) ? row : -1;
    // Returning early when nothing changed keeps the recorder and pop-ups from being rebuilt.
    if (edited == m_editedRow)
        return;
    m_editedRow = edited;
    // The list itself is left as it is; only the details and the buttons follow the new row.
    reloadDetailEditor();
    updateButtons();
}

} // namespace lumora
