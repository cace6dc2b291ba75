// SPDX-License-Identifier: MIT
#include "shell/AuxiliaryWindows.h"

#include "shell/ErrorAlertPresenter.h"

#include "common/AppMetadata.h"
#include "common/WindowActivationRequests.h"
#include "platform/bus/DistributedNotification.h"
#include "platform/desktop/AlertPresenter.h"
#include "windows/DebugWindowFrameAnswer.h"
#include "windows/EditorIntegrationManager.h"
#include "windows/EditorIntegrationPromptWindowController.h"
#include "windows/ErrorsWindowController.h"
#include "windows/PreferencesView.h"
#include "windows/PreferencesWindowController.h"

#include "lumora/AppConstants.h"
#include "lumora/DebugWindowFrameResponse.h"
#include "lumora/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace lumora {

namespace {

// Stored flag set by the prompt's "don't ask again" answer and cleared by the Preferences request;
// while true, no prompt of either trigger is shown.
const QString promptSuppressedKey = QStringLiteral("EditorIntegrationPromptSuppressed");
// Milliseconds between scheduling the automatic prompt and checking whether to show it.
constexpr int editorIntegrationPromptDelay = 600;
// lumora-edit starts its clock before it first asks, and the answer is written no earlier than
// the first question arrives: by this time after the write, its wait is over. The margin is
// for a lumora-edit that found the file at the end of its wait and is still reading it.
constexpr auto unreadDebugAnswerLifetime = debugWindowAnswerTimeout + std::chrono::seconds(5);

// Shortens a path under the home folder for display: with home "/home/a", "/home/a/.bashrc"
// becomes "~/.bashrc" and "/home/a" becomes "~", while "/home/ab/x" stays as it is because the
// home path must be followed by a slash.
QString withTilde(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home || path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace

// Only keeps the services; each window is made on its first use.
AuxiliaryWindows::AuxiliaryWindows(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

// The prompt has no Qt parent here, so it is deleted by hand; every answer still in the unread map
// is withdrawn so none outlives this object.
AuxiliaryWindows::~AuxiliaryWindows()
{
    delete m_prompt;
    for (const DebugWindowFrameAnswer::WrittenAnswer &answer : std::as_const(m_unreadDebugAnswers))
        DebugWindowFrameAnswer::withdraw(answer);
}

// ---- windows --------------------------------------------------------------------------------

PreferencesWindowController &AuxiliaryWindows::preferencesWindowController()
{
    // Made on first use; the callback it installs holds a QPointer, so a click after this object
    // is gone does nothing.
    if (!m_preferences) {
        m_preferences = std::make_unique<PreferencesWindowController>();
        m_preferences->preferencesView()->onShowEditorIntegrationPrompt = [self = QPointer<AuxiliaryWindows>(this)] {
            if (!self)
                return;
            // Clears "don't ask again" first, or the check at the start of the prompt path would
            // stop this explicit request.
            UserDefaults::standard().setValue(promptSuppressedKey, false);
            self->presentEditorIntegrationPromptIfNeeded(EditorIntegrationPromptTrigger::Manual);
        };
    }
    return *m_preferences;
}

ErrorsWindowController &AuxiliaryWindows::errorsWindowController()
{
    // Made on first use and kept for later calls.
    if (!m_errors)
        m_errors = std::make_unique<ErrorsWindowController>();
    return *m_errors;
}

void AuxiliaryWindows::openPreferences()
{
    // The window is shown only when the activation request calls back, which may be after this
    // object is gone; the QPointer covers that.
    m_services.activation.requestWindowActivation([self = QPointer<AuxiliaryWindows>(this)] {
        if (self)
            self->preferencesWindowController().showPreferencesWindow();
    });
}

void AuxiliaryWindows::openErrors()
{
    // Deferred to the next turn of the event loop; the timer belongs to this object, so it does
    // not fire after destruction.
    QTimer::singleShot(0, this, [this] { errorsWindowController().showErrorsWindow(); });
}

void AuxiliaryWindows::handleDebugWindowRequest(const DistributedNotification &notification)
{
    // Other notifications arrive through the same handler and are ignored.
    if (notification.name != AppConstants::debugWindowRequestNotificationName)
        return;
    // A target that does not parse ends the request below without writing anything.
    const auto target = parseDebugWindowTarget(notification.userInfo.value(DebugWindowRequestKeys::target));
    const QString responsePath = notification.userInfo.value(DebugWindowRequestKeys::responsePath);
    // Anyone on the session bus can post this: only lumora-edit's own answer file is written.
    if (!target || responsePath.isEmpty() || !DebugWindowFrameAnswer::isAcceptedPath(responsePath)
        || m_answeredDebugPaths.contains(responsePath))
        return;
    // No frame to report means no file; lumora-edit then runs into its own timeout.
    const auto response = preferencesWindowController().debugFrameResponse();
    if (!response)
        return;
    try {
        // An empty result means nothing was written, so nothing is recorded or scheduled.
        const auto written = DebugWindowFrameAnswer::write(responsePath, response->toJsonBytes());
        if (!written)
            return;
        // Each accepted path is answered at most once; a repeated request for it returns at the
        // check above.
        m_answeredDebugPaths.insert(responsePath);
        // Kept so the answer can be withdrawn if nobody reads it in time.
        m_unreadDebugAnswers.insert(responsePath, *written);
        // After the lifetime the answer is withdrawn; if it is no longer in the map, that call
        // does nothing.
        QTimer::singleShot(unreadDebugAnswerLifetime, this,
                           [this, responsePath] { withdrawUnreadDebugAnswer(responsePath); });
    } catch (const std::exception &) {
        // A frame that cannot be encoded: lumora-edit times out and says so.
    }
}

void AuxiliaryWindows::withdrawUnreadDebugAnswer(const QString &responsePath)
{
    // A path not in the map (already withdrawn) leaves nothing to do.
    const auto answer = m_unreadDebugAnswers.constFind(responsePath);
    if (answer == m_unreadDebugAnswers.cend())
        return;
    DebugWindowFrameAnswer::withdraw(*answer);
    m_unreadDebugAnswers.erase(answer);
}

// ---- the editor-integration prompt ----------------------------------------------------------

void AuxiliaryWindows::scheduleEditorIntegrationPromptIfNeeded()
{
    // The automatic trigger keeps quiet when the integration is already installed or configured
    // elsewhere.
    QTimer::singleShot(editorIntegrationPromptDelay, this,
                       [this] { presentEditorIntegrationPromptIfNeeded(EditorIntegrationPromptTrigger::Automatic); });
}

void AuxiliaryWindows::presentEditorIntegrationPromptIfNeeded(EditorIntegrationPromptTrigger trigger)
{
    // A missing stored value counts as not suppressed.
    if (UserDefaults::standard().boolean(promptSuppressedKey).value_or(false))
        return;
    // No composing check supplied means never composing; while composing, the prompt is not
    // offered at all.
    if (m_services.isComposing && m_services.isComposing())
        return;
    const auto status = EditorIntegrationManager::status();
    // Without a status there is nothing to decide, so nothing is shown.
    if (!status)
        return;
    const QString name = AppMetadata::displayName();
    const bool manual = trigger == EditorIntegrationPromptTrigger::Manual;
    // Installed and ConfiguredElsewhere only answer a manual request with an informational alert;
    // only NeedsInstall goes on to the prompt.
    switch (status->kind) {
    case EditorIntegrationStatus::Kind::Installed:
        if (manual)
            m_services.alerts.run({name + QStringLiteral(" is already set up."),
                                   QStringLiteral("The editor setup prompt only appears when prompt editing is not "
                                                  "configured yet or needs repair."),
                                   {QStringLiteral("OK")},
                                   true,
                                   Alert::Style::Informational});
        return;
    case EditorIntegrationStatus::Kind::ConfiguredElsewhere:
        if (manual)
            m_services.alerts.run({QStringLiteral("Another editor is already configured."),
                                   QStringLiteral("The setup prompt only appears when prompt editing is not configured "
                                                  "yet or needs repair."),
                                   {QStringLiteral("OK")},
                                   true,
                                   Alert::Style::Informational});
        return;
    case EditorIntegrationStatus::Kind::NeedsInstall: break;
    }
    // A missing helper means the setup exists but is incomplete, so the wording asks for a repair
    // instead of a first install.
    const bool repair = status->reason == EditorIntegrationInstallReason::HelperMissing;
    const QString headline = repair ? QStringLiteral("Repair ") + name + QStringLiteral(" editor integration?")
                                    : QStringLiteral("Use ") + name + QStringLiteral(" for prompt editing?");
    const QString message = repair
        ? QStringLiteral("Prompt editing is already configured to open ") + name
            + QStringLiteral(", but that setup is incomplete. Repair it once and future sessions will open ") + name
            + QStringLiteral(" again automatically.")
        : QStringLiteral("When a supported terminal coding assistant needs you to edit a prompt, it can open ") + name
            + QStringLiteral(
                " instead of a terminal editor. Install this once and future sessions will send prompt editing "
                "here automatically.");
    // A prompt already on screen is brought forward again instead of being made twice.
    if (m_prompt) {
        m_prompt->present();
        return;
    }
    const EditorIntegrationInstallLocation location = status->location;
    // The button label is the config file's name, for example "Review .bashrc" for
    // "/home/a/.bashrc"; the location is copied into the callback.
    m_prompt = new EditorIntegrationPromptWindowController(
        headline, message, QStringLiteral("Review ") + QFileInfo(location.configPath).fileName(),
        [location] { EditorIntegrationManager::revealConfigLocation(location); });
    // The handler receives this exact prompt, not whatever m_prompt holds when the answer comes.
    EditorIntegrationPromptWindowController *prompt = m_prompt;
    connect(prompt, &EditorIntegrationPromptWindowController::answered, this,
            [this, prompt] { carryOutPromptAnswer(prompt); });
    prompt->present();
}

EditorIntegrationPromptWindowController *AuxiliaryWindows::setUpPrompt() const
{
    return m_prompt;
}

void AuxiliaryWindows::carryOutPromptAnswer(EditorIntegrationPromptWindowController *prompt)
{
    // Called from the prompt's own button: it goes once the click is over. A later offer
    // makes a new prompt.
    m_prompt = nullptr;
    // Deleted later because this runs inside the prompt's own signal; its response can still be
    // read below.
    prompt->deleteLater();
    const QString name = AppMetadata::displayName();
    switch (prompt->response()) {
    case EditorIntegrationPromptWindowController::Response::Install:
        try {
            // A failed install throws; the error goes to the error presenter and the prompt stays
            // unsuppressed.
            const EditorIntegrationInstallLocation installed = EditorIntegrationManager::install();
            m_services.alerts.run(
                {name + QStringLiteral(" editor integration installed."),
                 QStringLiteral("New terminal sessions will pick up the VISUAL setting from ")
                     + withTilde(installed.configPath)
                     + QStringLiteral(". Existing shells need to reload that file or start a new session."),
                 {QStringLiteral("OK")},
                 false,
                 Alert::Style::Informational});
        } catch (const std::exception &error) {
            // Offered again at the next start: the user may have mended the cause meanwhile.
            m_services.errors.present(QStringLiteral("Failed to install editor integration."),
                                      QString::fromUtf8(error.what()), QStringLiteral("Editor Integration"));
        }
        return;
    // A plain cancel stores nothing, so the automatic prompt can appear again later.
    case EditorIntegrationPromptWindowController::Response::Cancel: return;
    case EditorIntegrationPromptWindowController::Response::CancelAndSuppress:
        // Stops every later prompt until Preferences asks for it again.
        UserDefaults::standard().setValue(promptSuppressedKey, true);
        return;
    }
}

} // namespace lumora
