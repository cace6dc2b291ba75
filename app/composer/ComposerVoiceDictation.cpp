// SPDX-License-Identifier: MIT
#include "composer/ComposerVoiceDictation.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskCommandLine.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/voice/VoicePromptDraftError.h"
#include "composer/ComposerLog.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerTextView.h"
#include "composer/PanelDecorationView.h"
#include "composer/QuickTaskPresetChooser.h"
#include "composer/VoicePromptIcons.h"
#include "composer/VoicePromptWaveformOverlayView.h"
#include "lumora/Async.h"
#include "lumora/UserDefaults.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace lumora {

namespace {

using State = VoicePromptBuilder::State;
using Phase = VoicePromptBuilder::ProcessingPhase;

// The stored rewrite preset when it can run with the selected assistant's models.
std::optional<QuickTaskPreset> usableRewritePreset()
{
    // The backend is read afresh on each call, so a change of assistant in the settings is seen at
    // the next check. A preset that cannot run with that backend's models yields nullopt, which
    // both disables the microphone and reaches the builder as "no rewrite".
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const QuickTaskPreset preset = AppSettings::voicePromptRewritePreset();
    if (preset.isAvailable(QuickTaskModelCatalog::availableModels(backend), backend))
        return preset;
    return std::nullopt;
}

// Dark mode and light mode each get their own red, used for the stop icon and the waveform icon.
QColor systemRed(const QWidget *widget)
{
    return PanelDecorationView::isDarkMode(widget) ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

} // namespace

// The builder is parented to this object, so Qt deletes it along with the dictation; it captures
// from the system audio input and recognises speech on the device.
ComposerVoiceDictation::ComposerVoiceDictation(ComposerPanel *panel, const QuickTaskPresetChooser *chooser,
                                               std::optional<ComposerRequest> request, QObject *parent)
    : QObject(parent), m_panel(panel), m_chooser(chooser), m_request(std::move(request)),
      m_builder(new VoicePromptBuilder(AudioInput::system(), &SpeechRecognizer::createOnDevice, this))
{
    // Each state change of the builder redoes the button, the tint and the overlay, because
    // applyVoicePromptButtonsState ends by applying the overlay state.
    connect(m_builder, &VoicePromptBuilder::stateChanged, this, &ComposerVoiceDictation::applyVoicePromptButtonsState);
    connect(m_builder, &VoicePromptBuilder::processingPhaseChanged, this,
            &ComposerVoiceDictation::applyVoicePromptWaveformOverlayState);
    // Level samples that arrive after capture has stopped (while processing or idle) are dropped,
    // so the waveform stops moving once recording ends.
    connect(m_builder, &VoicePromptBuilder::audioLevelSample, this, [this](const AudioLevelSample &sample) {
        if (m_builder->state() == State::Recording)
            m_panel->waveformOverlayView()->append(sample);
    });
    // The selected assistant (settled at launch in the background) and its rewrite preset
    // decide whether the microphone is enabled.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this,
            &ComposerVoiceDictation::applyVoicePromptButtonsState);
    // The speech model loads in the background while the composer is in use, so that the
    // first dictation does not wait for it (audio captured meanwhile waits in any case).
    if (AudioInput::system()->hasInputDevice())
        SpeechRecognizer::preloadOnDevice();
}

ComposerVoiceDictation::~ComposerVoiceDictation()
{
    // The panel may be on its way out: nothing is shown any more.
    m_builder->disconnect(this);
    // cancel() comes after the disconnect, so whatever state change it causes updates no button,
    // tint or overlay here.
    m_builder->cancel();
}

bool ComposerVoiceDictation::isReady() const
{
    // Without a chooser (an editor composer) there is nothing to wait for, so the composer counts
    // as ready.
    return !m_chooser || m_chooser->isReady();
}

bool ComposerVoiceDictation::isVoicePromptAvailable() const
{
    // Both conditions are checked anew on each call, because usableRewritePreset reads the
    // settings each time.
    return isReady() && usableRewritePreset().has_value();
}

void ComposerVoiceDictation::voicePromptPressed()
{
    // Also while recording: a recording whose rewrite became impossible ends with Escape or a
    // cancel.
    if (!isVoicePromptAvailable()) {
        QApplication::beep();
        return;
    }
    // A zero-delay timer lets the press's own event handling finish before the builder changes
    // state. The state is read only when the timer fires, so two quick presses act one after the
    // other, each on the state it finds.
    QTimer::singleShot(0, this, &ComposerVoiceDictation::handleVoicePromptPressed);
}

void ComposerVoiceDictation::handleVoicePromptPressed()
{
    switch (m_builder->state()) {
    case State::Idle:
        // A start that fails finishes with an exception; waitForFinished on the finished future
        // rethrows it, and it becomes a failure sheet.
        async::whenFinished(m_builder->startRecording(), this, [this](QFuture<void> started) {
            try {
                started.waitForFinished();
            } catch (...) {
                presentVoicePromptFailure(std::current_exception());
            }
        });
        break;
    case State::Recording:
        // The working directory and the preset are taken at the moment of the stop press, and a
        // nullopt preset is passed on as it stands.
        async::whenFinished(
            m_builder->stopRecordingAndBuildPrompt(voicePromptWorkingDirectory(), usableRewritePreset()), this,
            [this](QFuture<QString> drafted) {
            try {
                // result() rethrows any exception stored in the future, so a failed transcription
                // or rewrite lands in the catch below.
                insertVoicePromptDraft(drafted.result());
            } catch (...) {
                presentVoicePromptFailure(std::current_exception());
            }
            // This runs in both outcomes, after the draft has been inserted or after the failure
            // sheet has been opened.
            m_builder->finishProcessing();
            });
        break;
    case State::Processing: break; // a press while the draft is being built is ignored
    }
}

QString ComposerVoiceDictation::voicePromptWorkingDirectory() const
{
    // The request's folder wins only when it is set and not blank after trimming; a cwd of "  "
    // falls through to the quick-task resolution.
    if (m_request && m_request->cwd) {
        const QString directory = m_request->cwd->trimmed();
        if (!directory.isEmpty())
            return directory;
    }
    return QuickTaskCommandLine::resolveWorkingDirectory();
}

void ComposerVoiceDictation::insertVoicePromptDraft(const QString &draft)
{
    const QString text = draft.trimmed();
    // A draft made only of whitespace inserts nothing and emits no draftInserted.
    if (text.isEmpty())
        return;
    ComposerTextView *textView = m_panel->textView();
    // Inserted whatever state the composer is in by now: what was dictated is never dropped.
    textView->insertAtCaret(text);
    // Focus goes back to the editor so that typing can go on right after the draft.
    textView->setFocus(Qt::OtherFocusReason);
    qCDebug(lcComposer, "Dictation: a draft of %lld characters was inserted", static_cast<long long>(text.size()));
    Q_EMIT draftInserted();
}

void ComposerVoiceDictation::presentVoicePromptFailure(const std::exception_ptr &error)
{
    // Without a panel there is nowhere to show a sheet, so the error is dropped, and so is a
    // failed rewrite's transcript.
    if (!m_panel)
        return;
    QString message = QStringLiteral("Voice prompt capture failed.");
    // The generic description stays as the detail unless the error is a failed rewrite.
    QString detail = errorDescription(error);
    try {
        // Rethrowing the exception_ptr is how its type is learned: a VoicePromptDraftError is
        // looked at, and any other error keeps the generic message.
        std::rethrow_exception(error);
    } catch (const VoicePromptDraftError &draftError) {
        if (draftError.kind() == VoicePromptDraftError::Kind::Cancelled)
            return;
        if (draftError.kind() == VoicePromptDraftError::Kind::PromptRewriteFailed) {
            // The raw transcript goes in before the sheet opens, so what was dictated is kept even
            // though the rewrite failed.
            insertVoicePromptDraft(draftError.transcript());
            message = QStringLiteral("Inserted the raw transcript.");
            detail = draftError.message()
                + QStringLiteral("\n\nThe dictated transcript was inserted so you can keep editing it manually.");
        }
    } catch (...) {
    }
    // Only the first line of the detail goes to the log; for a failed rewrite that is the first
    // line of its message, without the appended note.
    qCDebug(lcComposer).noquote() << "Dictation:" << message << detail.section(QLatin1Char('\n'), 0, 0);
    auto *alert = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, m_panel);
    alert->setInformativeText(detail);
    // The box deletes itself when it is closed, so nothing here keeps it or frees it.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [] { qCDebug(lcComposer, "Dictation: the sheet was closed"); });
    // A sheet of the panel: modal to it alone.
    alert->setWindowModality(Qt::WindowModal);
    // open() returns at once, unlike exec(), so the caller's finishProcessing runs without waiting
    // for the user to close the sheet.
    alert->open();
}

void ComposerVoiceDictation::applyVoicePromptButtonsState()
{
    QPushButton *button = m_panel->voicePromptButton();
    const State state = m_builder->state();
    // The button stays hidden until the chooser's assistant is ready; while processing it is
    // hidden in any case.
    const bool hiddenUnlessReady = !isReady();
    switch (state) {
    case State::Idle:
        button->setIcon(VoicePromptIcons::microphone(button->palette().color(QPalette::ButtonText)));
        button->setToolTip(QStringLiteral("Dictate a prompt draft"));
        // An empty optional differs from both true and false, so the first idle pass always logs;
        // after that, a line is logged only when availability flips.
        if (const bool available = isVoicePromptAvailable(); available != m_wasAvailable) {
            m_wasAvailable = available;
            qCDebug(lcComposer, "Dictation: the microphone is %s", available ? "enabled" : "disabled");
        }
        button->setEnabled(m_wasAvailable.value_or(false));
        button->setHidden(hiddenUnlessReady);
        break;
    case State::Recording:
        button->setIcon(VoicePromptIcons::stop(systemRed(button)));
        button->setToolTip(QStringLiteral("Stop recording and build a prompt draft"));
        // The button stays enabled even if the rewrite has become unusable in the meantime; a
        // press then only beeps in voicePromptPressed.
        button->setEnabled(true);
        button->setHidden(hiddenUnlessReady);
        break;
    case State::Processing:
        button->setIcon(VoicePromptIcons::waveform(systemRed(button)));
        button->setToolTip(QStringLiteral("Transcribing and shaping your dictated notes"));
        button->setEnabled(false);
        button->setHidden(true);
        break;
    }
    // The tint covers recording and processing alike.
    m_panel->decorationView()->setShowsRecordingTint(state != State::Idle);
    // The overlay is also connected to processingPhaseChanged on its own, so a change of phase
    // alone updates it as well.
    applyVoicePromptWaveformOverlayState();
}

void ComposerVoiceDictation::applyVoicePromptWaveformOverlayState()
{
    VoicePromptWaveformOverlayView *overlay = m_panel->waveformOverlayView();
    const QString inputName = m_builder->transcriber().currentInputSourceName();
    switch (m_builder->state()) {
    // When idle the overlay ends, and the show and update at the bottom are skipped.
    case State::Idle: overlay->endRecording(); return;
    case State::Recording:
        // A recording that has just started opens the overlay with the input's name and returns
        // without the show and update below.
        if (overlay->isHidden()) {
            overlay->beginRecording(inputName);
            return;
        }
        // While recording, with the overlay already up, any processing title is cleared.
        overlay->setProcessingTitle(std::nullopt);
        break;
    case State::Processing: {
        // Processing reached while the overlay is hidden starts the overlay first, so that the
        // title has somewhere to appear.
        if (overlay->isHidden())
            overlay->beginRecording(inputName);
        const auto phase = m_builder->processingPhase();
        // No phase gives no title, Transcribing gives "Transcribing", and every other phase gives
        // "Drafting".
        overlay->setProcessingTitle(!phase                              ? std::nullopt
                                        : *phase == Phase::Transcribing ? std::optional(QStringLiteral("Transcribing"))
                                                                        : std::optional(QStringLiteral("Drafting")));
        break;
    }
    }
    overlay->show();
    overlay->update();
}

} // namespace lumora
