// SPDX-License-Identifier: MIT
#pragma once

#include "agents/voice/VoicePromptBuilder.h"
#include "lumora/ComposerRequest.h"

#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace lumora {

class ComposerPanel;
class QuickTaskPresetChooser;

// Dictation in one composer: the voice button (and the dictation shortcut) starts recording,
// a second press stops it, and the speech is transcribed and rewritten into a prompt draft
// that is typed at the caret. The button, the panel's recording tint and the waveform overlay
// follow the builder's state; failures are shown as a sheet on the panel, and a failed
// rewrite still inserts what was dictated. Main thread only.
class ComposerVoiceDictation final : public QObject {
    Q_OBJECT
public:
    // The chooser is a quick-task composer's (nullptr in an editor composer): dictation waits
    // for its assistant to be usable.
    ComposerVoiceDictation(ComposerPanel *panel, const QuickTaskPresetChooser *chooser,
                           std::optional<ComposerRequest> request, QObject *parent = nullptr);
    // Stops whatever still runs: a composer that goes away leaves no capture or assistant run.
    ~ComposerVoiceDictation() override;

    VoicePromptBuilder &builder() { return *m_builder; }
    bool isRecording() const { return m_builder->state() == VoicePromptBuilder::State::Recording; }

    // Dictation may start: the composer is ready and the rewrite has a usable model.
    bool isVoicePromptAvailable() const;
    // The button and the shortcut: beeps when dictation is not available, else takes the
    // next step (start, or stop and draft) once control returns to the event loop.
    void voicePromptPressed();
    // One step by the builder's state: start when idle, stop and draft when recording,
    // nothing while processing.
    void handleVoicePromptPressed();
    // Where the rewrite runs: the editor request's folder, else the last quick task's, else
    // the home folder.
    QString voicePromptWorkingDirectory() const;
    // Replaces the selection with the trimmed draft in the composer's own style and leaves the
    // caret after it; a blank draft changes nothing.
    void insertVoicePromptDraft(const QString &draft);
    // A sheet on the panel; nothing for a cancellation.
    void presentVoicePromptFailure(const std::exception_ptr &error);
    void applyVoicePromptButtonsState();
    void applyVoicePromptWaveformOverlayState();
    // Stops whatever runs (capture, transcription, rewrite) and returns to idle.
    void cancel() { m_builder->cancel(); }
    // While drafting: stops the rewrite and inserts the transcript as dictated.
    bool isDrafting() const { return m_builder->isDrafting(); }
    void stopDrafting() { m_builder->stopDrafting(); }

Q_SIGNALS:
    // The text changed under the caret: the composer fits its height and shows the caret.
    void draftInserted();

private:
    bool isReady() const;

    ComposerPanel *m_panel;
    const QuickTaskPresetChooser *m_chooser;
    const std::optional<ComposerRequest> m_request;
    VoicePromptBuilder *m_builder;
    std::optional<bool> m_wasAvailable; // for the log: the idle button's last enabled state
};

} // namespace lumora
