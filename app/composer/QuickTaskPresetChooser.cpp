// SPDX-License-Identifier: MIT
#include "composer/QuickTaskPresetChooser.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/TaskCLIExecutableLocator.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerTextView.h"
#include "composer/ScratchComposerAvailabilityOverlayView.h"
#include "lumora/Async.h"
#include "lumora/UserDefaults.h"

#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>

namespace lumora {

namespace {

bool isUsable(const QuickTaskPreset &preset, QuickTaskCLIBackend backend,
              const QList<QuickTaskModelCatalog::Model> &models)
{
    return preset.isAvailable(models, backend);
}

} // namespace

QuickTaskPresetChooser::QuickTaskPresetChooser(ComposerPanel *panel, QObject *parent)
    : QObject(parent), m_panel(panel), m_presetSettings(AppSettings::quickTaskPresetSettings())
{
    // Readiness at construction rests on the stored presets alone. The backend check started by
    // refreshScratchComposerAvailability can change it later.
    if (hasUsableScratchPreset())
        m_availability = ScratchComposerAvailability::ready(QString());
    // The panel reports a chosen preset as an index into m_presetSettings.presets.
    connect(m_panel, &ComposerPanel::presetSelected, this, &QuickTaskPresetChooser::selectQuickTaskPreset);
}

bool QuickTaskPresetChooser::hasUsableScratchPreset() const
{
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    // The backend's model list is fetched once and shared by every preset test.
    const auto models = QuickTaskModelCatalog::availableModels(backend);
    for (const QuickTaskPreset &preset : m_presetSettings.presets) {
        if (isUsable(preset, backend, models))
            return true;
    }
    return false;
}

std::optional<QuickTaskPreset> QuickTaskPresetChooser::selectedQuickTaskPreset() const
{
    const int index = m_presetSettings.selectedPresetIndex;
    // An index outside the list, such as -1 for no choice, gives no preset. So does a stored
    // preset that is not usable with the backend's current models.
    if (index < 0 || index >= m_presetSettings.presets.size())
        return std::nullopt;
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const QuickTaskPreset &preset = m_presetSettings.presets.at(index);
    if (!isUsable(preset, backend, QuickTaskModelCatalog::availableModels(backend)))
        return std::nullopt;
    return preset;
}

void QuickTaskPresetChooser::selectQuickTaskPreset(int index)
{
    // The call is ignored while not ready, for an index out of range, or for a preset that is not
    // usable. In those cases nothing is stored, emitted or focused.
    if (!isReady() || index < 0 || index >= m_presetSettings.presets.size())
        return;
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    if (!isUsable(m_presetSettings.presets.at(index), backend, QuickTaskModelCatalog::availableModels(backend)))
        return;
    m_presetSettings.selectedPresetIndex = index;
    // The choice is kept for this backend.
    QuickTaskPresetSettings stored = AppSettings::quickTaskPresetSettings();
    stored.selectedPresetIndex = index;
    AppSettings::setQuickTaskPresetSettings(stored);
    // The order is: rebuild the pop-up, re-check availability without showing the checking state,
    // tell listeners, then return focus to the text.
    applyQuickTaskPresetPopUpButtonState();
    refreshScratchComposerAvailability(false);
    Q_EMIT presetChosen();
    m_panel->textView()->setFocus(Qt::OtherFocusReason);
}

void QuickTaskPresetChooser::reloadSettings()
{
    // The pop-up is rebuilt and the overlay refreshed from the new settings; availability itself
    // is not re-checked here.
    m_presetSettings = AppSettings::quickTaskPresetSettings();
    applyQuickTaskPresetPopUpButtonState();
    applyScratchComposerAvailabilityState();
}

void QuickTaskPresetChooser::applyQuickTaskPresetPopUpButtonState()
{
    QComboBox *popUp = m_panel->presetPopUpButton();
    popUp->show();
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const auto models = QuickTaskModelCatalog::availableModels(backend);
    // The blocker keeps clear, addItem and setCurrentIndex from emitting the combo box's signals
    // while the list is rebuilt.
    const QSignalBlocker blocker(popUp);
    popUp->clear();
    // When the combo box uses a QStandardItemModel, unusable presets stay listed but disabled.
    // With any other model they are listed and enabled.
    auto *model = qobject_cast<QStandardItemModel *>(popUp->model());
    bool anyUsable = false;
    const QList<QuickTaskPreset> &presets = m_presetSettings.presets;
    for (int i = 0; i < presets.size(); ++i) {
        // Rows match preset indices because the list was cleared first. Each item also carries its
        // index as data.
        popUp->addItem(presets[i].menuTitle(i, backend), i);
        const bool usable = isUsable(presets[i], backend, models);
        anyUsable = anyUsable || usable;
        if (model)
            model->item(i)->setEnabled(usable);
    }
    const int selected = m_presetSettings.selectedPresetIndex;
    const bool selectable = selected >= 0 && selected < presets.size() && isUsable(presets[selected], backend, models);
    // An index of -1 leaves the combo box with no current item when the stored choice is out of
    // range or unusable.
    popUp->setCurrentIndex(selectable ? selected : -1);
    // The pop-up is enabled only when at least one preset could be picked and isReady holds.
    popUp->setEnabled(anyUsable && isReady());
}

void QuickTaskPresetChooser::cancelScratchComposerAvailabilityCheck()
{
    // Bumping the generation makes a running check's callback drop its answer, because it compares
    // the generation it captured with this one.
    ++m_checkGeneration;
    m_isCheckRunning = false;
}

void QuickTaskPresetChooser::refreshScratchComposerAvailability(bool showCheckingState)
{
    cancelScratchComposerAvailabilityCheck();
    // The checking state is shown when asked for, or re-shown if a check was already showing it,
    // since the cancelled check will never replace it.
    if (showCheckingState || m_availability.kind == ScratchComposerAvailability::Kind::Checking) {
        m_availability = ScratchComposerAvailability::checking();
        applyScratchComposerAvailabilityState();
    }
    // The backend and the validity of its stored value are captured now, so the answer is judged
    // against the settings as they were when the check began.
    const bool validStoredBackend = AppSettings::hasValidStoredQuickTaskCLIBackend();
    const QuickTaskCLIBackend captured = AppSettings::quickTaskCLIBackend();
    const quint64 generation = m_checkGeneration;
    m_isCheckRunning = true;
    // The version checks start programs and wait for them: off the main thread. A composer
    // that goes meanwhile takes the watcher with it, so the answer is dropped.
    async::whenFinished(TaskCLIExecutableLocator::checkInstallationsInBackground(), this,
                        [this, generation, captured,
                         validStoredBackend](const QFuture<TaskCLIExecutableLocator::AvailabilityMap> &check) {
        // An answer is used only if no newer check or cancel came after this one and the future
        // produced a result.
        if (m_checkGeneration == generation && check.resultCount() > 0)
            checkFinished(check.result(), captured, validStoredBackend);
    });
}

void QuickTaskPresetChooser::checkFinished(const TaskCLIExecutableLocator::AvailabilityMap &map,
                                           QuickTaskCLIBackend captured, bool validStoredBackend)
{
    m_isCheckRunning = false;
    // The user changed the backend meanwhile: the next check will use the new one.
    if (AppSettings::quickTaskCLIBackend() != captured)
        return;
    // With a valid stored backend, resolvedBackend decides from the check's map; without one,
    // resolvedInitialBackend does. Both choose from the backends in that map.
    const QuickTaskCLIBackend chosen = validStoredBackend
        ? TaskCLIExecutableLocator::resolvedBackend(captured, map)
        : TaskCLIExecutableLocator::resolvedInitialBackend(captured, map);
    const auto found = map.constFind(chosen);
    // A backend missing from the map counts as unavailable, with a message naming its program.
    const QuickTaskCLIInstallationAvailability availability = found != map.cend()
        ? *found
        : QuickTaskCLIInstallationAvailability::unavailable(programName(chosen)
                                                            + QStringLiteral(" availability could not be determined."));
    // The resolved backend is saved only when it differs from the captured one. The presets are
    // then reloaded, so they are read after that save.
    if (chosen != captured)
        AppSettings::setQuickTaskCLIBackend(chosen);
    m_presetSettings = AppSettings::quickTaskPresetSettings();
    // m_availability is set before the pop-up is rebuilt, since
    // applyQuickTaskPresetPopUpButtonState enables the pop-up only when isReady holds.
    m_availability = resolvedScratchComposerAvailability(availability, chosen);
    applyQuickTaskPresetPopUpButtonState();
    applyScratchComposerAvailabilityState();
    // Focus goes to the text only when quick tasks can run.
    if (isReady())
        m_panel->textView()->setFocus(Qt::OtherFocusReason);
}

ScratchComposerAvailability
QuickTaskPresetChooser::resolvedScratchComposerAvailability(const QuickTaskCLIInstallationAvailability &availability,
                                                            QuickTaskCLIBackend backend) const
{
    // The cases are tried in order: a timed-out check, an unavailable program, any usable preset,
    // a Codex backend with no models found, and finally no usable preset.
    if (availability.checkTimedOut())
        return ScratchComposerAvailability::unavailable(
            availability.message(),
            QStringLiteral("The computer may be busy. Lumora checks again the next time a "
                           "composer opens."));
    if (!availability.isAvailable())
        return ScratchComposerAvailability::unavailable(programName(backend) + QStringLiteral(" is unavailable."),
                                                        availability.message());
    // hasUsableScratchPreset reads the backend from AppSettings, which checkFinished has already
    // set to the resolved one.
    if (hasUsableScratchPreset())
        return ScratchComposerAvailability::ready(QString());
    if (backend == QuickTaskCLIBackend::Codex && QuickTaskModelCatalog::availableModels(backend).isEmpty())
        return ScratchComposerAvailability::unavailable(
            shortName(backend) + QStringLiteral(" is installed, but quick tasks are not ready yet."),
            QStringLiteral("Run `codex` once in a terminal so Lumora can discover models, or open Preferences and "
                           "keep a configured preset."));
    return ScratchComposerAvailability::unavailable(QStringLiteral("No quick-task preset is available."),
                                                    QStringLiteral("Open Preferences and choose a valid ")
                                                        + shortName(backend)
                                                        + QStringLiteral(" model before submitting a quick task."));
}

void QuickTaskPresetChooser::applyScratchComposerAvailabilityState()
{
    // A ready state leaves the overlay's text as it was; any other state writes its title and
    // detail there.
    if (m_availability.kind != ScratchComposerAvailability::Kind::Ready) {
        QString title = m_availability.title;
        QString detail = m_availability.detail;
        // While checking, the overlay text is built from the backend now in settings, not taken
        // from m_availability.
        if (m_availability.kind == ScratchComposerAvailability::Kind::Checking) {
            const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
            title = QStringLiteral("Checking ") + programName(backend) + QStringLiteral("\u2026");
            detail = QStringLiteral("Verifying that `") + versionCommandDisplay(backend)
                + QStringLiteral("` returns a usable version string.");
        }
        m_panel->availabilityOverlayView()->titleField()->setText(title);
        m_panel->availabilityOverlayView()->detailField()->setText(detail);
    }
    // The panel is told its readiness on every call, including when the state is ready.
    m_panel->setReady(isReady());
    QComboBox *popUp = m_panel->presetPopUpButton();
    // This can only turn the pop-up off. A disabled pop-up stays disabled until
    // applyQuickTaskPresetPopUpButtonState runs again.
    popUp->setEnabled(popUp->isEnabled() && isReady());
    // The signal is emitted on every call, whether or not anything changed.
    Q_EMIT availabilityChanged();
}

} // namespace lumora
