// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskCLIInstallationAvailability.h"
#include "agents/QuickTaskPreset.h"
#include "agents/QuickTaskPresetSettings.h"
#include "agents/TaskCLIExecutableLocator.h"

#include <QObject>
#include <QString>

#include <optional>

namespace lumora {

class ComposerPanel;

// Whether a quick-task composer may be used (its assistant program and preset checked).
struct ScratchComposerAvailability {
    enum class Kind { Ready, Unavailable, Checking };
    Kind kind = Kind::Checking;
    QString version;
    QString title;
    QString detail;

    static ScratchComposerAvailability ready(const QString &version) { return {Kind::Ready, version, {}, {}}; }
    static ScratchComposerAvailability unavailable(const QString &title, const QString &detail)
    {
        return {Kind::Unavailable, {}, title, detail};
    }
    static ScratchComposerAvailability checking() { return {}; }
    bool operator==(const ScratchComposerAvailability &) const = default;
};

// The preset choice of a quick-task composer and whether its assistant program can be used.
// The composer can be used once the program answers its version check and one of the
// presets can run with that program's models; until then the panel shows a notice instead of
// the text. Holds the composer's copy of the preset settings and drives the panel's preset
// pop-up and notice. Main thread only.
class QuickTaskPresetChooser final : public QObject {
    Q_OBJECT
public:
    // A composer with a usable preset opens ready; its program is verified again in the
    // background. Without one it waits for the first check.
    explicit QuickTaskPresetChooser(ComposerPanel *panel, QObject *parent = nullptr);

    bool isReady() const { return m_availability.kind == ScratchComposerAvailability::Kind::Ready; }
    const ScratchComposerAvailability &scratchComposerAvailability() const { return m_availability; }
    const QuickTaskPresetSettings &quickTaskPresetSettings() const { return m_presetSettings; }
    bool isScratchComposerAvailabilityCheckRunning() const { return m_isCheckRunning; }

    // The chosen preset if it can run with the current program's models.
    std::optional<QuickTaskPreset> selectedQuickTaskPreset() const;
    // Chooses the preset at the index (pop-up or shortcut) and keeps the choice for the
    // current backend; an index without a usable preset changes nothing.
    void selectQuickTaskPreset(int index);
    // Reads the settings again (they may have changed in the preferences meanwhile).
    void reloadSettings();
    void applyQuickTaskPresetPopUpButtonState();

    // Checks the assistant program in the background; shows "checking" meanwhile when asked.
    // A newer check, a backend changed meanwhile, or cancelScratchComposerAvailabilityCheck()
    // drops an earlier check's result.
    void refreshScratchComposerAvailability(bool showCheckingState);
    void cancelScratchComposerAvailabilityCheck();
    ScratchComposerAvailability
    resolvedScratchComposerAvailability(const QuickTaskCLIInstallationAvailability &availability,
                                        QuickTaskCLIBackend backend) const;
    // Shows the notice or the usable composer for the current state.
    void applyScratchComposerAvailabilityState();

Q_SIGNALS:
    // The composer became usable or unusable (or its notice changed).
    void availabilityChanged();
    // The user chose a preset.
    void presetChosen();

private:
    bool hasUsableScratchPreset() const;
    void checkFinished(const TaskCLIExecutableLocator::AvailabilityMap &map, QuickTaskCLIBackend captured,
                       bool validStoredBackend);

    ComposerPanel *const m_panel;
    QuickTaskPresetSettings m_presetSettings;
    ScratchComposerAvailability m_availability;
    // Each check carries the number it started with; a result whose number is no longer
    // current was cancelled and is dropped.
    quint64 m_checkGeneration = 0;
    bool m_isCheckRunning = false;
};

} // namespace lumora
