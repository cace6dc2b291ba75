// SPDX-License-Identifier: MIT
#include "shell/ComposerPresenter.h"

#include "shell/ErrorAlertPresenter.h"

#include "common/WindowActivationCoordinator.h"
#include "common/WindowActivationRequests.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskError.h"
#include "agents/QuickTaskManager.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerWindowPlacement.h"
#include "composer/TerminalWindowLocator.h"
#include "platform/x11/FrontmostApplication.h"
#include "platform/x11/OnScreenWindowList.h"
#include "platform/x11/TerminalApplications.h"
#include "platform/x11/WindowFocus.h"

#include "lumora/AppConstants.h"
#include "lumora/Async.h"
#include "lumora/Errors.h"

#include <QTimer>
#include <QWidget>

#include <unistd.h>
#include <utility>

namespace lumora {

namespace {

// Compared against the frontmost application's and the target process's identifiers, so that our
// own process is never taken as a quick task's source and never gets the focus handed back.
qint64 ownProcessIdentifier()
{
    return static_cast<qint64>(::getpid());
}

} // namespace

// The locator is owned here and serves both placement paths. It gets a shared on-screen window
// list, plus the frontmost-application lookup and the terminal test as plain function pointers.
ComposerPresenter::ComposerPresenter(WindowFocus &focus, WindowActivationRequests &activationRequests,
                                     QuickTaskManager &quickTasks, const ErrorAlertPresenter &errors, QObject *parent)
    : QObject(parent), m_focus(focus), m_activationRequests(activationRequests), m_quickTasks(quickTasks),
      m_errors(errors), m_terminalWindows(std::make_unique<TerminalWindowLocator>(
                            std::shared_ptr<const OnScreenWindowList>(OnScreenWindowList::create()),
                            &FrontmostApplication::current, &TerminalApplications::isTerminal))
{
}

// Every panel is created with this presenter as its parent, so findChildren reaches the scratch
// panels and the editor panel alike.
ComposerPresenter::~ComposerPresenter()
{
    // Panels that go with the application are not cancelled by the user.
    for (ComposerPanelController *panel : findChildren<ComposerPanelController *>())
        panel->setProgrammaticClose(true);
}

// ---- presenting -----------------------------------------------------------------------------

void ComposerPresenter::openScratchComposer()
{
    // Taken now, while the application the user works in is still the active one.
    const auto context = preferredScratchSourceContext();
    // The QPointer guards against the presenter being destroyed before the deferred call runs. The
    // context is captured now, but the draft is read only when the call fires.
    QTimer::singleShot(0, this, [self = QPointer<ComposerPresenter>(this), context] {
        if (!self)
            return;
        // std::exchange empties the stored draft, so it reopens in one composer only; a second
        // open in the same turn gets empty text and no attachments.
        const UnsentScratchDraft draft = std::exchange(self->m_unsentDraft, {});
        self->presentScratchComposer(draft.text, draft.attachments, context);
    });
}

void ComposerPresenter::presentScratchComposer(const QString &initialText,
                                               const QList<ScratchAttachment> &initialAttachments,
                                               const std::optional<QuickTaskSourceContext> &sourceContext)
{
    // A given context wins; the submit-failure path passes the original composer's context so the
    // reopened one points where the first did. Otherwise the context is worked out now.
    const auto context = sourceContext ? sourceContext : preferredScratchSourceContext();
    // Without a request, the panel is a quick-task composer with this presenter as its delegate.
    // Its parent is this presenter until closeProgrammatically schedules its deletion.
    auto *panel = new ComposerPanelController(std::nullopt, initialText, initialAttachments, context, this);
    panel->setComposerDelegate(this);
    // Guarded pointers in m_scratchPanels turn null when a panel is deleted; openComposerWindows
    // and closeProgrammatically skip or prune such entries.
    m_scratchPanels.append(panel);
    const QPointer<ComposerPanelController> guarded(panel);
    // The window shows only when the activation request is granted, by which time the presenter or
    // the panel may be gone; both guards must hold.
    m_activationRequests.requestWindowActivation([self = QPointer<ComposerPresenter>(this), guarded] {
        if (self && guarded)
            self->showScratchComposerWindow(guarded);
    });
}

ComposerPanelController *ComposerPresenter::presentEditorComposer(const ComposerRequest &request,
                                                                  const ChunkedText &text,
                                                                  ComposerPanelControllerDelegate *delegate)
{
    // No attachments and no source context; the caller's delegate, not this presenter, answers
    // submit and cancel. Only one editor panel is tracked: a new one replaces the reference to the
    // previous one.
    auto *panel = new ComposerPanelController(request, text, {}, std::nullopt, this);
    panel->setComposerDelegate(delegate);
    m_editorPanel = panel;
    const QPointer<ComposerPanelController> guarded(panel);
    // Nothing but the panel is held until the window shows: the request's text is the panel's.
    m_activationRequests.requestWindowActivation([self = QPointer<ComposerPresenter>(this), guarded] {
        if (self && guarded)
            self->showEditorComposerWindow(guarded);
    });
    // Returned before its window shows, so the caller holds the panel from the start.
    return panel;
}

std::optional<QuickTaskSourceContext> ComposerPresenter::preferredScratchSourceContext() const
{
    // The window the user works in, unless it is one of ours.
    if (const auto frontmost = FrontmostApplication::current()) {
        // Ours if the window class equals the application's identifier or the process id equals
        // ours. For example, if the frontmost pid equals getpid(), the topmost terminal is used
        // instead.
        const bool ours = frontmost->identifier == AppConstants::appBundleIdentifier
            || (frontmost->processId && *frontmost->processId == ownProcessIdentifier());
        if (!ours)
            return QuickTaskSourceContext{frontmost->identifier, frontmost->processId};
    }
    if (const auto terminal = m_focus.topmostTerminal()) {
        // The terminal's pid is narrowed to qint32 to fit QuickTaskSourceContext; a terminal
        // without a pid gives a context with only its window class.
        return QuickTaskSourceContext{terminal->windowClass,
                                      terminal->pid ? std::optional<qint32>(static_cast<qint32>(*terminal->pid))
                                                    : std::nullopt};
    }
    return std::nullopt;
}

void ComposerPresenter::showEditorComposerWindow(ComposerPanelController *panel)
{
    // An editor panel is always constructed with a request, so dereferencing it here does not meet
    // an empty optional.
    const ComposerRequest &request = *panel->request();
    // Placed before and after showing: the window manager may move a newly mapped window.
    ComposerWindowPlacement::position(panel->window(), request, *m_terminalWindows);
    panel->showWindow();
    ComposerWindowPlacement::position(panel->window(), request, *m_terminalWindows);
    WindowActivationCoordinator::activate(panel->window());
    panel->completeInitialPlacement();
    Q_EMIT composerShown();
}

void ComposerPresenter::showScratchComposerWindow(ComposerPanelController *panel)
{
    // The lambda recomputes the other composers' frames on each call, leaving out this panel's own
    // window, so the second placement sees the windows as they are after mapping.
    const auto place = [&] {
        ComposerWindowPlacement::positionScratchWindow(
            panel->window(), ComposerWindowPlacement::framesOf(openComposerWindows(panel->window())),
            *m_terminalWindows);
    };
    place();
    panel->showWindow();
    place();
    WindowActivationCoordinator::activate(panel->window());
    panel->completeInitialPlacement();
    Q_EMIT composerShown();
}

// Scratch windows come in creation order, and the editor window is added last;
// focusTopmostOpenComposerWindow falls back to the last element.
QList<QWidget *> ComposerPresenter::openComposerWindows(QWidget *excluding) const
{
    QList<QWidget *> windows;
    for (const auto &panel : m_scratchPanels) {
        if (panel && panel->window() && panel->window() != excluding)
            windows.append(panel->window());
    }
    if (m_editorPanel && m_editorPanel->window() && m_editorPanel->window() != excluding)
        windows.append(m_editorPanel->window());
    return windows;
}

// ---- closing --------------------------------------------------------------------------------

void ComposerPresenter::closeProgrammatically(ComposerPanelController *panel)
{
    // The flag is set before close() so that this close is not reported as a cancel. deleteLater
    // keeps the panel alive until control returns to the event loop, including for a caller still
    // inside its submit or cancel handler.
    panel->setProgrammaticClose(true);
    panel->close();
    panel->deleteLater();
    forgetEditorPanel(panel);
    // Besides this panel, the pass also drops entries whose panel was already deleted.
    m_scratchPanels.removeIf(
        [panel](const QPointer<ComposerPanelController> &entry) { return !entry || entry == panel; });
}

void ComposerPresenter::forgetEditorPanel(ComposerPanelController *panel)
{
    if (m_editorPanel == panel)
        m_editorPanel = nullptr;
}

void ComposerPresenter::closeScratchComposer(ComposerPanelController *panel)
{
    // Read before closing, so the focus can go back to the application the composer was opened
    // over.
    const auto sourceContext = panel->scratchSourceContext();
    closeProgrammatically(panel);
    // The signal goes out at once, while the focus hand-back runs on later event-loop turns.
    Q_EMIT scratchComposerClosed();
    if (sourceContext)
        handFocusBack(sourceContext->bundleIdentifier, sourceContext->processIdentifier);
    else
        handFocusBack(std::nullopt, std::nullopt);
}

void ComposerPresenter::composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                                         const QList<ScratchAttachment> &attachments,
                                                         const std::optional<QuickTaskPreset> &preset,
                                                         const std::optional<ComposerRequest> &)
{
    // After stopForTermination, the submit is ignored and the composer is left as it is.
    if (m_terminated)
        return;
    // With blank text and no attachments, the composer closes as if discarded. Its imported
    // attachment copies are deleted first.
    if (text.trimmed().isEmpty()) {
        // Attachments without a prompt: closing would lose them, so the composer stays and
        // says what is missing.
        if (!attachments.isEmpty()) {
            controller->window()->presentSheet(QuickTaskError::emptyPrompt().message(),
                                               QStringLiteral("The attached files stay with this composer."));
            return;
        }
        controller->discardManagedImportedAttachments();
        closeScratchComposer(controller);
        return;
    }
    // The panel's own preset wins, else the saved selection. With neither, an error is shown and
    // the composer stays open with its contents.
    const auto chosen = preset ? preset : AppSettings::selectedQuickTaskPreset();
    if (!chosen) {
        m_errors.present(QStringLiteral("No quick-task model preset is available."),
                         QStringLiteral("Choose a valid model in Preferences before starting a quick task."),
                         QuickTaskManager::errorSource);
        return;
    }
    // The prompt exactly as typed: leading and trailing blanks are the user's. The composer
    // closes at once; the program is verified meanwhile, and a start that fails is told.
    const QuickTaskCLIBackend backend = AppSettings::quickTaskCLIBackend();
    const auto sourceContext = controller->scratchSourceContext();
    // Text, attachments, context and backend are copied into the callback, so it still has them
    // after the panel closes just below. A failed start reaches the catch through waitForFinished;
    // a successful start needs no action here.
    async::whenFinished(m_quickTasks.startTask(text, sourceContext, attachments, *chosen, backend), this,
                        [=, this](QFuture<QuickTaskSession> started) {
        try {
            started.waitForFinished();
        } catch (const std::exception &error) {
            // The composer is gone: the prompt and its attachments come
            // back in a new one rather than going with the failure.
            if (!m_terminated)
                presentScratchComposer(text, attachments, sourceContext);
            // The failure is reported even after termination; only the reopened composer is
            // skipped.
            m_errors.present(QStringLiteral("Failed to start the ") + shortName(backend) + QStringLiteral(" task."),
                             errorDescription(error), QuickTaskManager::errorSource);
        }
    });
    // The attachments, imported copies included, now belong to the session.
    closeScratchComposer(controller);
}

// Quick-task composers have no request, so they never reach a terminal. A failed future is
// returned instead of throwing, so the caller handles it like any failed delivery.
QFuture<void> ComposerPresenter::submitRemoteTerminalText(const QString &, ComposerPanelController *,
                                                          const ComposerRequest &)
{
    // Only an editor composer delivers into a terminal, and its request's road answers that.
    return async::failed<void>(Error(QStringLiteral("A quick-task composer has no terminal window to deliver to.")));
}

void ComposerPresenter::composerPanelControllerDidCancel(ComposerPanelController *controller,
                                                         const std::optional<ComposerRequest> &)
{
    if (m_terminated)
        return;
    // Closed while its assistant program could not be used (the check failed or ran out of
    // time while the user typed): what it held was never offered to be sent or thrown away,
    // so the next quick-task composer opens with it.
    if (!controller->isReady()) {
        // For example, a not-ready composer with blank text but one attachment keeps both, and its
        // imported copies are not deleted, since the next composer takes them over. A not-ready
        // composer that is empty falls through to the plain discard.
        UnsentScratchDraft draft{controller->text(), controller->scratchAttachments()};
        if (!draft.text.trimmed().isEmpty() || !draft.attachments.isEmpty()) {
            m_unsentDraft = std::move(draft);
            closeScratchComposer(controller);
            return;
        }
    }
    controller->discardManagedImportedAttachments();
    closeScratchComposer(controller);
}

// ---- focus hand-back ------------------------------------------------------------------------

void ComposerPresenter::handFocusBack(const std::optional<QString> &bundleIdentifier,
                                      const std::optional<qint32> &processIdentifier)
{
    // Two nested turns: the first lets the closing window go before any open composer is focused.
    // The second tries the process and then the application, and passes our own pid along to the
    // activation.
    QTimer::singleShot(0, this, [this, bundleIdentifier, processIdentifier] {
        if (focusTopmostOpenComposerWindow())
            return;
        QTimer::singleShot(0, this, [this, bundleIdentifier, processIdentifier] {
            // Never ourselves: the point is to leave.
            if (processIdentifier && *processIdentifier != ownProcessIdentifier()
                && m_focus.activateProcess(*processIdentifier))
                return;
            if (bundleIdentifier)
                m_focus.activateApplication(*bundleIdentifier, ownProcessIdentifier());
        });
    });
}

bool ComposerPresenter::focusTopmostOpenComposerWindow()
{
    const QList<QWidget *> windows = openComposerWindows();
    if (windows.isEmpty())
        return false;
    // Fallback: the editor composer if open, else the newest quick-task composer. The first match
    // in recentlyActivatedWindows overrides it.
    QWidget *chosen = windows.last();
    for (QWidget *window : WindowActivationCoordinator::recentlyActivatedWindows()) {
        if (windows.contains(window)) {
            chosen = window;
            break;
        }
    }
    const QPointer<QWidget> guarded(chosen);
    // Activation happens later through the request queue, but true is returned now, so
    // handFocusBack never also activates the other application.
    m_activationRequests.requestWindowActivation([guarded] {
        if (guarded)
            WindowActivationCoordinator::activate(guarded);
    });
    return true;
}

} // namespace lumora
