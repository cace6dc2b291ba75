// SPDX-License-Identifier: MIT
// ComposerPanelController: preset choice and assistant availability. A quick-task composer
// can be used once its assistant program answers its version check and one of its presets
// can run with that program's models; until then an overlay covers the text.
#include "composer/ComposerPanelController.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/TaskCLIExecutableLocator.h"
#include "composer/AttachmentStripView.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerTextView.h"
#include "composer/ControlActionDispatcher.h"
#include "composer/PanelDecorationView.h"
#include "composer/ScratchComposerAvailabilityOverlayView.h"
#include "lumora/UserDefaults.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>

namespace lumora {

namespace {

// The width is only a floor: the box also grows to fit its longest title.
constexpr int popUpHeight = 22;
constexpr int popUpMinimumWidth = 220;

// A stored backend the user (or an earlier check) chose; without one the check may settle
// on whichever program is ready.
bool hasValidStoredBackend()
{
    // Only a stored string that parses as a known backend counts. A missing key and an unknown
    // name both give false.
    const auto stored = UserDefaults::standard().string(AppSettings::Keys::quickTaskBackend);
    return stored && quickTaskCLIBackendFromRawValue(*stored).has_value();
}

// The preset checks below all go through here: a preset is usable when it can run with the given
// backend and that backend's model list.
bool isUsable(const QuickTaskPreset &preset, QuickTaskCLIBackend backend, const QList<QuickTaskModelCatalog::Model> &models)
{
    return preset.isAvailable(models, backend);
}

} // namespace

void ComposerPanelController::configureQuickTaskPresetPopUpButton()
{
    // The box takes no focus, so clicking it leaves the caret in the text view. Its items carry
    // each preset's index as data.
    m_quickTaskPresetPopUpButton = new QComboBox(m_footerView);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    m_quickTaskPresetPopUpButton->setFont(font);
    m_quickTaskPresetPopUpButton->setFixedHeight(popUpHeight);
    m_quickTaskPresetPopUpButton->setMinimumWidth(popUpMinimumWidth);
    m_quickTaskPresetPopUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_quickTaskPresetPopUpButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_quickTaskPresetPopUpButton->setFocusPolicy(Qt::NoFocus);
    // Only activated reaches the dispatcher, and Qt emits it only for a user's choice, so the
    // rebuilds in applyQuickTaskPresetPopUpButtonState do not trigger a selection.
    connect(m_quickTaskPresetPopUpButton, &QComboBox::activated, m_controlActionDispatcher,
            &ControlActionDispatcher::handlePresetChange);
    // The callbacks capture a QPointer, so one that arrives after the controller is destroyed does
    // nothing.
    QPointer<ComposerPanelController> self(this);
    m_controlActionDispatcher->onPresetChange = [self] {
        if (self)
            self->quickTaskPresetChanged();
    };
    m_panel->onPresetSelection = [self](int index) {
        if (self)
            self->selectQuickTaskPreset(index);
    };
    // Left of the spacer, at the footer's start.
    m_footerLayout->insertWidget(0, m_quickTaskPresetPopUpButton);
}

std::optional<QuickTaskPreset> ComposerPanelController::selectedQuickTaskPreset() const
{
    // Editor composers never carry a preset. For a quick task, none is reported when the stored
    // index is out of range or its preset cannot run with the current backend's models.
    if (isEditorComposer())
        return std::nullopt;
    const int index = m_quickTaskPresetSettings.selectedPresetIndex;
    if (index < 0 || index >= m_quickTaskPresetSettings.presets.size())
        return std::nullopt;
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const QuickTaskPreset &preset = m_quickTaskPresetSettings.presets.at(index);
    if (!isUsable(preset, backend, QuickTaskModelCatalog::availableModels(backend)))
        return std::nullopt;
    return preset;
}

void ComposerPanelController::selectQuickTaskPreset(int index)
{
    // The call is ignored while the composer is not ready or the index is out of range, and below
    // for a preset the current backend cannot run.
    if (isEditorComposer() || !isReady() || index < 0 || index >= m_quickTaskPresetSettings.presets.size())
        return;
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    if (!isUsable(m_quickTaskPresetSettings.presets.at(index), backend, QuickTaskModelCatalog::availableModels(backend)))
        return;
    m_quickTaskPresetSettings.selectedPresetIndex = index;
    // The choice is kept for this backend.
    QuickTaskPresetSettings stored = AppSettings::quickTaskPresetSettings();
    // The settings are read fresh and only the index is replaced, so the other stored fields keep
    // their stored values rather than this controller's copy.
    stored.selectedPresetIndex = index;
    AppSettings::setQuickTaskPresetSettings(stored);
    // The box, the overlay and the submit button are then brought in line. Passing false re-runs
    // the check without covering the text, unless a checking notice is already showing.
    applyQuickTaskPresetPopUpButtonState();
    refreshScratchComposerAvailability(false);
    applySubmitButtonState();
    m_textView->setFocus(Qt::OtherFocusReason);
}

void ComposerPanelController::quickTaskPresetChanged()
{
    if (!m_quickTaskPresetPopUpButton)
        return;
    // The data is the preset index given at addItem. With no current item the QVariant is invalid
    // and nothing is selected.
    const QVariant index = m_quickTaskPresetPopUpButton->currentData();
    if (index.isValid())
        selectQuickTaskPreset(index.toInt());
}

void ComposerPanelController::applyQuickTaskPresetPopUpButtonState()
{
    if (!m_quickTaskPresetPopUpButton)
        return;
    if (isEditorComposer()) {
        m_quickTaskPresetPopUpButton->hide();
        return;
    }
    m_quickTaskPresetPopUpButton->show();
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const auto models = QuickTaskModelCatalog::availableModels(backend);
    // Signals are blocked so that clearing and refilling the box reports no index changes.
    const QSignalBlocker blocker(m_quickTaskPresetPopUpButton);
    m_quickTaskPresetPopUpButton->clear();
    // Rows match preset indices because the box was just cleared. If the model is not a
    // QStandardItemModel, every item stays enabled.
    auto *model = qobject_cast<QStandardItemModel *>(m_quickTaskPresetPopUpButton->model());
    bool anyUsable = false;
    const QList<QuickTaskPreset> &presets = m_quickTaskPresetSettings.presets;
    for (int i = 0; i < presets.size(); ++i) {
        m_quickTaskPresetPopUpButton->addItem(presets[i].menuTitle(i, backend), i);
        const bool usable = isUsable(presets[i], backend, models);
        anyUsable = anyUsable || usable;
        if (model)
            model->item(i)->setEnabled(usable);
    }
    const int selected = m_quickTaskPresetSettings.selectedPresetIndex;
    // An out-of-range or unusable stored index shows no current item rather than another preset.
    // For example, with three presets and index 5, setCurrentIndex gets -1.
    const bool selectable = selected >= 0 && selected < presets.size() && isUsable(presets[selected], backend, models);
    m_quickTaskPresetPopUpButton->setCurrentIndex(selectable ? selected : -1);
    // The box is enabled only when at least one preset is usable and the composer is ready.
    m_quickTaskPresetPopUpButton->setEnabled(anyUsable && isReady());
}

void ComposerPanelController::cancelScratchComposerAvailabilityCheck()
{
    // Bumping the generation orphans any running check. Its callback compares the generation it
    // captured and returns on a mismatch, for example captured 3 against a current 4.
    ++m_availabilityCheckGeneration;
    m_isAvailabilityCheckRunning = false;
}

void ComposerPanelController::refreshScratchComposerAvailability(bool showCheckingState)
{
    if (isEditorComposer())
        return;
    cancelScratchComposerAvailabilityCheck();
    // The overlay switches to the checking notice when asked, or when a cancelled check left it
    // there. Otherwise the previous state stays visible until the result arrives.
    if (showCheckingState || m_scratchComposerAvailability.kind == ScratchComposerAvailability::Kind::Checking) {
        m_scratchComposerAvailability = ScratchComposerAvailability::checking();
        applyScratchComposerAvailabilityState();
    }
    // The stored-backend test and the backend are taken now, so the result is judged against the
    // settings as they were when the check started.
    const bool validStoredBackend = hasValidStoredBackend();
    const QuickTaskCLIBackend captured = AppSettings::quickTaskCLIBackend();
    const quint64 generation = m_availabilityCheckGeneration;
    m_isAvailabilityCheckRunning = true;
    QPointer<ComposerPanelController> self(this);
    // The version checks start programs and wait for them: off the main thread.
    TaskCLIExecutableLocator::checkInstallationsInBackground().then(
        this, [self, generation, captured, validStoredBackend](const TaskCLIExecutableLocator::AvailabilityMap &map) {
            // A destroyed controller, a newer check or a cancel makes this result stale.
            if (!self || self->m_availabilityCheckGeneration != generation)
                return;
            // The running flag is cleared before the backend test, so a result dropped for a
            // changed backend still ends this check.
            self->m_isAvailabilityCheckRunning = false;
            // The user changed the backend meanwhile: the next check will use the new one.
            if (AppSettings::quickTaskCLIBackend() != captured)
                return;
            // With a valid stored choice, resolvedBackend decides. Without one,
            // resolvedInitialBackend may settle on another program, and that choice is then
            // stored.
            const QuickTaskCLIBackend chosen = validStoredBackend
                ? TaskCLIExecutableLocator::resolvedBackend(captured, map)
                : TaskCLIExecutableLocator::resolvedInitialBackend(captured, map);
            const auto found = map.constFind(chosen);
            // A backend missing from the map is reported as unavailable, with a message naming its
            // program.
            const QuickTaskCLIInstallationAvailability availability = found != map.cend()
                ? *found
                : QuickTaskCLIInstallationAvailability::unavailable(programName(chosen)
                                                                   + QStringLiteral(" availability could not be determined."));
            if (chosen != captured)
                AppSettings::setQuickTaskCLIBackend(chosen);
            // The preset settings are reloaded after any backend change, so the box lists the
            // presets now stored.
            self->m_quickTaskPresetSettings = AppSettings::quickTaskPresetSettings();
            self->m_scratchComposerAvailability = self->resolvedScratchComposerAvailability(availability, chosen);
            self->applyQuickTaskPresetPopUpButtonState();
            self->applyScratchComposerAvailabilityState();
            if (self->isReady())
                self->m_textView->setFocus(Qt::OtherFocusReason);
        });
}

ComposerPanelController::ScratchComposerAvailability ComposerPanelController::resolvedScratchComposerAvailability(
    const QuickTaskCLIInstallationAvailability &availability, QuickTaskCLIBackend backend) const
{
    // The program must answer first. After that, any usable preset makes the composer ready with
    // no message. The two unavailable cases below differ only in their advice.
    if (!availability.isAvailable())
        return ScratchComposerAvailability::unavailable(programName(backend) + QStringLiteral(" is unavailable."),
                                                        availability.message());
    if (hasUsableScratchPreset())
        return ScratchComposerAvailability::ready(QString());
    // For Codex, an empty model list gets its own advice: run it once so its models can be found.
    if (backend == QuickTaskCLIBackend::Codex && QuickTaskModelCatalog::availableModels(backend).isEmpty())
        return ScratchComposerAvailability::unavailable(
            shortName(backend) + QStringLiteral(" is installed, but quick tasks are not ready yet."),
            QStringLiteral("Run `codex` once in Terminal so Lumora can discover models, or open Preferences and "
                           "keep a configured preset."));
    return ScratchComposerAvailability::unavailable(
        QStringLiteral("No quick-task preset is available."),
        QStringLiteral("Open Preferences and choose a valid ") + shortName(backend)
            + QStringLiteral(" model before submitting a quick task."));
}

void ComposerPanelController::applyScratchComposerAvailabilityState()
{
    // An editor composer is never covered and always writable, whatever the stored availability.
    if (isEditorComposer()) {
        m_scratchAvailabilityOverlayView->hide();
        m_textView->setReadOnly(false);
        return;
    }
    const bool ready = isReady();
    const ScratchComposerAvailability &state = m_scratchComposerAvailability;
    if (state.kind == ScratchComposerAvailability::Kind::Ready) {
        m_scratchAvailabilityOverlayView->hide();
    } else {
        QString title = state.title;
        QString detail = state.detail;
        // The checking notice is built from the current backend, not from the state's own title
        // and detail.
        if (state.kind == ScratchComposerAvailability::Kind::Checking) {
            const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
            title = QStringLiteral("Checking ") + programName(backend) + QStringLiteral("\u2026");
            detail = QStringLiteral("Verifying that `") + versionCommandDisplay(backend)
                + QStringLiteral("` returns a usable version string.");
        }
        m_scratchAvailabilityOverlayView->titleField()->setText(title);
        m_scratchAvailabilityOverlayView->detailField()->setText(detail);
        m_scratchAvailabilityOverlayView->show();
        m_scratchAvailabilityOverlayView->raise();
    }

    // When not ready, the text is read-only, loses focus and is hidden, along with the attachment
    // strip, the preset box and the submit and voice buttons.
    m_textView->setReadOnly(!ready);
    if (!ready && m_textView->hasFocus())
        m_textView->clearFocus();
    // The text stays where it is, unseen under the notice.
    m_textView->setVisible(ready);
    if (m_attachmentStripView) {
        m_attachmentStripView->setShowsDropPlaceholder(ready);
        m_attachmentStripView->setVisible(ready);
    }
    clearAttachmentDropHighlight();

    if (m_quickTaskPresetPopUpButton)
        m_quickTaskPresetPopUpButton->setVisible(ready);
    m_submitButton->setVisible(ready);
    m_voicePromptButton->setVisible(ready);
    applySubmitButtonState();
    // Run after applySubmitButtonState, this can only turn the box off. The enabled state from
    // applyQuickTaskPresetPopUpButtonState survives only while ready.
    if (m_quickTaskPresetPopUpButton)
        m_quickTaskPresetPopUpButton->setEnabled(m_quickTaskPresetPopUpButton->isEnabled() && ready);
    applyVoicePromptButtonsState();
    // Visibility changed above, so the attachment layout and the panel height are redone last.
    updateAttachmentLayout();
    scheduleHeightRecalculation();
}

} // namespace lumora
