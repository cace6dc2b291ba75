// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QMessageBox;

#include <functional>

class QComboBox;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace lumora {

class AttachmentStripView;
class ComposerTextView;
class MovableBackgroundView;
class PanelDecorationView;
class PanelHostView;
class ScratchComposerAvailabilityOverlayView;
class VoicePromptWaveformOverlayView;

// The composer's floating window: a frameless tool window that stays above other windows.
// It builds and lays out its own controls (an editor composer: text, voice button, Cancel and
// Submit; a quick-task composer adds the title, the attachment strip, the preset pop-up and
// the availability notice) and reports what the user asks for as signals. It takes a few key
// combinations before the focused control sees them (Escape, Ctrl+V, Ctrl+Return, Ctrl+., the
// dictation shortcut and, in a quick-task composer, the nine preset shortcuts) and routes the Paste command.
// It decides nothing itself: its owner does.
class ComposerPanel final : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Editor, QuickTask };

    explicit ComposerPanel(Mode mode = Mode::Editor, QWidget *parent = nullptr);
    ~ComposerPanel() override;

    Mode mode() const { return m_mode; }
    bool isEditor() const { return m_mode == Mode::Editor; }

    // The paste of files or an image: true when the owner handled it, false to paste the
    // clipboard as plain text instead. A question only the owner can answer.
    std::function<bool()> onPaste;

    // Decides whether a key press is one of the panel's own combinations and, if so, acts on
    // it; false lets the focused control handle the key as usual.
    bool performKeyEquivalent(const QKeyEvent &event);
    // The Paste command when it reaches the panel rather than the text view.
    void paste();
    // A short notice as a sheet of the panel (modal to it alone), deleted when closed.
    QMessageBox *presentSheet(const QString &text, const QString &informativeText);

    // The controls.
    PanelHostView *hostView() const { return m_hostView; }
    MovableBackgroundView *backgroundView() const { return m_backgroundView; }
    PanelDecorationView *decorationView() const { return m_decorationView; }
    ComposerTextView *textView() const { return m_textView; }
    QPushButton *voicePromptButton() const { return m_voicePromptButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *submitButton() const { return m_submitButton; }
    ScratchComposerAvailabilityOverlayView *availabilityOverlayView() const { return m_availabilityOverlayView; }
    VoicePromptWaveformOverlayView *waveformOverlayView() const { return m_waveformOverlayView; }
    // Quick-task composers only; nullptr in an editor composer.
    QLabel *titleField() const { return m_titleField; }
    AttachmentStripView *attachmentStripView() const { return m_attachmentStripView; }
    QComboBox *presetPopUpButton() const { return m_presetPopUpButton; }

    // Whether the composer can be used: a quick-task composer that cannot shows its notice
    // where the text, the strip, the preset choice and Submit would be.
    bool isReady() const { return m_isReady; }
    void setReady(bool ready);
    // Title colour and surface follow whether the panel is the active window.
    void setWindowActive(bool active);

    // Heights of the sections around the text, for the layout and the height pass.
    qreal titleHeight() const;
    qreal topSectionHeight() const;
    qreal attachmentSectionHeight() const;
    // Puts every control at its place for the current size.
    void layoutControls();

Q_SIGNALS:
    void submitRequested();
    void cancelRequested();
    void escapePressed();
    void voicePromptRequested();
    void presetSelected(int index);
    void plainTextPasteRequested();
    void activated();
    void deactivated();
    void moved();
    void resized();
    void closing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    void buildTextView();
    void buildFooter();
    void buildPresetPopUpButton();
    bool showsAttachmentStrip() const;

    const Mode m_mode;
    bool m_isReady = true;
    PanelHostView *m_hostView = nullptr;
    MovableBackgroundView *m_backgroundView = nullptr;
    PanelDecorationView *m_decorationView = nullptr;
    QLabel *m_titleField = nullptr;
    ComposerTextView *m_textView = nullptr;
    AttachmentStripView *m_attachmentStripView = nullptr;
    ScratchComposerAvailabilityOverlayView *m_availabilityOverlayView = nullptr;
    VoicePromptWaveformOverlayView *m_waveformOverlayView = nullptr;
    QWidget *m_footerView = nullptr;
    QHBoxLayout *m_footerLayout = nullptr;
    QComboBox *m_presetPopUpButton = nullptr;
    QPushButton *m_voicePromptButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_submitButton = nullptr;
};

} // namespace lumora
