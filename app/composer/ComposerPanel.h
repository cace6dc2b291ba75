// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

#include <functional>

class QKeyEvent;

namespace lumora {

// The composer's floating window: a frameless tool window that stays above other windows.
// It takes a few key combinations before the focused control sees them (Escape, Ctrl+V, the
// dictation shortcut and the nine preset shortcuts), routes the Paste command, and reports
// window events (activation, move, resize, close) to its controller through callbacks.
// It holds no state besides those callbacks.
class ComposerPanel final : public QWidget {
    Q_OBJECT
public:
    explicit ComposerPanel(QWidget *parent = nullptr);
    ~ComposerPanel() override;

    // Key routing.
    std::function<void()> onEscape;
    std::function<bool()> onPaste; // true: handled
    std::function<void()> onPlainTextPaste;
    std::function<void(int)> onPresetSelection; // left unset in an editor composer
    std::function<void()> onVoicePromptToggle;

    // Window events.
    std::function<void()> onDidBecomeKey;
    std::function<void()> onDidResignKey;
    std::function<void()> onDidMove;
    std::function<void()> onDidResize;
    std::function<void()> onWillClose;

    // Decides whether a key press is one of the panel's own combinations and, if so, acts on
    // it; false lets the focused control handle the key as usual.
    bool performKeyEquivalent(const QKeyEvent &event);

    // The Paste command when it reaches the panel rather than the text view.
    void paste();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace lumora
