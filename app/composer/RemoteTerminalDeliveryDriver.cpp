// SPDX-License-Identifier: MIT
#include "composer/RemoteTerminalDeliveryDriver.h"

#include "composer/RemoteTerminalSubmissionError.h"
#include "composer/RemoteTerminalTarget.h"
#include "lumora/Async.h"
#include "platform/x11/PasteSelections.h"
#include "platform/x11/TerminalControl.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Case = RemoteTerminalSubmissionError::Case;

constexpr auto focusTimeout = 2000ms;
constexpr auto modifierReleaseTimeout = 2000ms;
constexpr auto modifierPollInterval = 20ms;
constexpr auto pasteFetchTimeout = 2000ms;
constexpr auto pasteFetchPollInterval = 10ms;
constexpr auto pauseAfterPaste = 200ms;
constexpr auto pauseAfterReturn = 300ms;

// One delivery, step by step. Every way out after the selections were written (success,
// failure, the driver going away) gives them back.
class DeliveryRun final : public QObject {
public:
    DeliveryRun(TerminalControl &control, QClipboard *clipboard, QString text,
                std::shared_ptr<RemoteTerminalTarget> target, QObject *parent)
        : QObject(parent), m_control(control), m_selections(clipboard), m_text(std::move(text)),
          m_target(std::move(target))
    {
    }

    ~DeliveryRun() override { m_selections.restore(); }

    QFuture<void> start()
    {
        if (!m_control.canSendKeys()) {
            fail(Case::AccessibilityNotTrusted);
            return m_promise.future();
        }
        const QFuture<void> focusing = m_target->raiseAndWaitUntilFocused(focusTimeout, this);
        async::whenFinished(focusing, this, [this](QFuture<void> focused) {
            try {
                focused.waitForFinished(); // rethrows why the window did not get the focus
            } catch (...) {
                return finish(std::current_exception());
            }
            writeSelections();
        });
        return m_promise.future();
    }

private:
    void writeSelections()
    {
        if (!m_selections.write(m_text))
            return fail(Case::PasteboardWriteFailed); // put back already
        afterModifiersReleased([this] { paste(); });
    }

    void paste()
    {
        if (m_selections.changedSinceWritten())
            return fail(Case::PasteboardChangedBeforePaste);
        if (!m_target->isFocused())
            return fail(focusLost(Case::FocusChangedBeforePaste));
        // Only the terminal's own fetch counts: a clipboard manager may copy the new text
        // at any moment.
        connect(&m_control, &TerminalControl::selectionContentsRequested, this, [this](quint32 requestor) {
            if (m_control.sameClient(requestor, m_target->window()))
                m_fetched = true;
        });
        if (!m_control.sendKey(TerminalControl::Key::Paste))
            return fail(Case::KeyEventCreationFailed);
        // The terminal fetches the selection after it has handled the key; a Return sent
        // before would run whatever the command line held without the text.
        afterPoll(async::poll([this] { return m_fetched; }, pasteFetchPollInterval, pasteFetchTimeout, this),
                  [this](bool fetched) {
            if (!fetched)
                return fail(Case::PasteNotFetched);
            afterPause(pauseAfterPaste, [this] { afterModifiersReleased([this] { pressReturn(); }); });
        });
    }

    void pressReturn()
    {
        if (!m_target->isFocused())
            return fail(focusLost(Case::FocusChangedBeforeReturn));
        if (!m_control.sendKey(TerminalControl::Key::Return))
            return fail(Case::KeyEventCreationFailed);
        afterPause(pauseAfterReturn, [this] { finish(nullptr); });
    }

    // The window lost the focus: to another window, or because the terminal is gone.
    Case focusLost(Case changed) const { return m_target->isAlive() ? changed : Case::TerminalExited; }

    // A synthetic key arrives combined with whatever modifier the user holds (the Control of
    // the Submit shortcut, say), so each key waits until none is held.
    void afterModifiersReleased(std::function<void()> next)
    {
        afterPoll(async::poll([this] { return !m_control.modifiersHeld(); }, modifierPollInterval,
                              modifierReleaseTimeout, this),
                  [this, next = std::move(next)](bool released) {
            if (!released)
                return fail(Case::ModifierKeysHeld);
            next();
        });
    }

    // Both run only while this delivery exists.
    void afterPoll(const QFuture<bool> &poll, std::function<void(bool)> next)
    {
        async::whenFinished(
            poll, this, [next = std::move(next)](QFuture<bool> done) { next(!done.isCanceled() && done.result()); });
    }
    void afterPause(std::chrono::milliseconds pause, std::function<void()> next)
    {
        async::whenFinished(async::delay(pause, this), this, [next = std::move(next)](QFuture<void>) { next(); });
    }

    void fail(Case kind) { finish(std::make_exception_ptr(RemoteTerminalSubmissionError(kind))); }

    void finish(std::exception_ptr error)
    {
        m_selections.restore();
        if (error)
            m_promise.fail(error);
        else
            m_promise.resolve();
        deleteLater();
    }

    TerminalControl &m_control;
    PasteSelections m_selections;
    QString m_text;
    std::shared_ptr<RemoteTerminalTarget> m_target;
    async::Promise<void> m_promise;
    bool m_fetched = false;
};

} // namespace

RemoteTerminalDeliveryDriver::RemoteTerminalDeliveryDriver(TerminalControl &control, QClipboard *clipboard,
                                                           QObject *parent)
    : QObject(parent), m_control(control), m_clipboard(clipboard)
{
}

QFuture<void> RemoteTerminalDeliveryDriver::deliver(const QString &text,
                                                    const std::shared_ptr<RemoteTerminalTarget> &target)
{
    const bool holdsControlCharacter = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r';
    });
    if (holdsControlCharacter)
        return async::failed<void>(RemoteTerminalSubmissionError(Case::ControlCharacters));
    return (new DeliveryRun(m_control, m_clipboard, text, target, this))->start();
}

} // namespace lumora
