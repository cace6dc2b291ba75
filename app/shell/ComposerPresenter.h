// SPDX-License-Identifier: MIT
#pragma once

#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"

#include "agents/QuickTaskSourceContext.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace lumora {

class ErrorAlertPresenter;
class QuickTaskManager;
class TerminalWindowLocator;
class WindowActivationRequests;
class WindowFocus;

// The open composers: it shows them (placed beside the terminal or the other composers, then
// activated), closes them, answers the quick-task composers' submit and cancel, and hands the
// focus back when one closes: to the most recently activated composer still open, else to the
// application the composer was opened over (never to ourselves). An editor composer is shown
// for its request by whoever answers it, which is also that panel's delegate. Main thread only.
class ComposerPresenter final : public QObject, public ComposerPanelControllerDelegate {
    Q_OBJECT
public:
    ComposerPresenter(WindowFocus &focus, WindowActivationRequests &activationRequests, QuickTaskManager &quickTasks,
                      const ErrorAlertPresenter &errors, QObject *parent = nullptr);
    ~ComposerPresenter() override;

    // A new quick-task composer, shown on the next turn of the event loop; the source is the
    // window the user works in now. It holds what the last quick-task composer held when it
    // was cancelled while its assistant program could not be used, if anything.
    void openScratchComposer();
    // A quick-task composer with the text and attachments; without a source context, the
    // window the user works in.
    void presentScratchComposer(const QString &initialText, const QList<ScratchAttachment> &initialAttachments,
                                const std::optional<QuickTaskSourceContext> &sourceContext);
    // The editor composer for the request, showing `text` (its text, which the request need
    // not hold); `delegate` answers its submit and cancel.
    ComposerPanelController *presentEditorComposer(const ComposerRequest &request, const ChunkedText &text,
                                                   ComposerPanelControllerDelegate *delegate);

    // Closes the panel without reporting a cancel, and forgets it.
    void closeProgrammatically(ComposerPanelController *panel);
    // Forgets the editor panel without closing it (its window is gone already).
    void forgetEditorPanel(ComposerPanelController *panel);
    // On the next turn: the most recently activated open composer takes the focus, else the
    // application (its process, else its window class) gets it back.
    void handFocusBack(const std::optional<QString> &bundleIdentifier, const std::optional<qint32> &processIdentifier);

    // The window the user works in, unless it is one of ours; else the topmost terminal.
    std::optional<QuickTaskSourceContext> preferredScratchSourceContext() const;
    QList<QWidget *> openComposerWindows(QWidget *excluding = nullptr) const;
    ComposerPanelController *editorPanel() const { return m_editorPanel; }
    const QList<QPointer<ComposerPanelController>> &scratchPanels() const { return m_scratchPanels; }
    int scratchComposerCount() const { return static_cast<int>(m_scratchPanels.size()); }

    // At termination: decisions that still arrive change nothing.
    void stopForTermination() { m_terminated = true; }

    // ComposerPanelControllerDelegate, for the quick-task composers.
    void composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                          const QList<ScratchAttachment> &attachments,
                                          const std::optional<QuickTaskPreset> &preset,
                                          const std::optional<ComposerRequest> &request) override;
    QFuture<void> submitRemoteTerminalText(const QString &text, ComposerPanelController *controller,
                                           const ComposerRequest &request) override;
    void composerPanelControllerDidCancel(ComposerPanelController *controller,
                                          const std::optional<ComposerRequest> &request) override;

Q_SIGNALS:
    // A quick-task composer closed after its submit or cancel.
    void scratchComposerClosed();
    // A composer (either kind) was placed and shown.
    void composerShown();

private:
    void showEditorComposerWindow(ComposerPanelController *panel);
    void showScratchComposerWindow(ComposerPanelController *panel);
    void closeScratchComposer(ComposerPanelController *panel);
    bool focusTopmostOpenComposerWindow();

    WindowFocus &m_focus;
    WindowActivationRequests &m_activationRequests;
    QuickTaskManager &m_quickTasks;
    const ErrorAlertPresenter &m_errors;
    std::unique_ptr<TerminalWindowLocator> m_terminalWindows;
    QPointer<ComposerPanelController> m_editorPanel;
    QList<QPointer<ComposerPanelController>> m_scratchPanels;
    // What a quick-task composer held when it was cancelled while not ready.
    struct UnsentScratchDraft {
        QString text;
        QList<ScratchAttachment> attachments;
    };
    UnsentScratchDraft m_unsentDraft;
    bool m_terminated = false;
};

} // namespace lumora
