// SPDX-License-Identifier: MIT
#include "windows/PermissionCenter.h"

#include "platform/speech/PocketSphinxRecognizer.h"
#include "platform/x11/SyntheticInput.h"

#include "lumora/Async.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>

namespace lumora::PermissionCenter {

namespace {

using Kind = PermissionDescriptor::Kind;
using Section = PermissionDescriptor::Section;
using Status = PermissionDescriptor::Status;

// The bus name both checks look for: NameHasOwner asks whether it runs now, ListActivatableNames
// whether the bus could start it on demand.
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");

// Whether the notification service runs now or the bus would start it for a first Notify.
QFuture<bool> notificationServiceAvailable()
{
    // Resolved once on every path: at once when there is no session bus, otherwise in one of the
    // two reply handlers below.
    async::Promise<bool> promise;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        promise.resolve(false);
        return promise.future();
    }
    // Builds a call to the bus daemon itself and returns a watcher for its asynchronous reply;
    // each caller deletes that watcher with deleteLater in its own finished handler.
    const auto ask = [bus](const QString &method, const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(arguments);
        return new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call));
    };
    QDBusPendingCallWatcher *owned = ask(QStringLiteral("NameHasOwner"), QVariantList{notificationService});
    // The watcher is also the context of its own connection, so the handler goes away with it.
    QObject::connect(owned, &QDBusPendingCallWatcher::finished, owned, [promise, owned, ask]() mutable {
        owned->deleteLater();
        const QDBusPendingReply<bool> reply = *owned;
        // An error reply counts as not owned and falls through to the activatable check instead of
        // answering false.
        if (!reply.isError() && reply.value()) {
            promise.resolve(true);
            return;
        }
        // Asked only when nobody owns the name now: a service that bus activation would start for
        // a first Notify still counts as available.
        QDBusPendingCallWatcher *activatable = ask(QStringLiteral("ListActivatableNames"), QVariantList{});
        QObject::connect(activatable, &QDBusPendingCallWatcher::finished, activatable,
                         [promise, activatable]() mutable {
            activatable->deleteLater();
            const QDBusPendingReply<QStringList> names = *activatable;
            // An error reply here counts as unavailable.
            promise.resolve(!names.isError() && names.value().contains(notificationService));
        });
    });
    return promise.future();
}

// Returns the first candidate whose program is found on PATH, so the order of the list decides the
// winner when several are installed; nullopt for an empty list or when none is found.
std::optional<SettingsCommand> firstInstalled(const QList<SettingsCommand> &candidates)
{
    for (const SettingsCommand &candidate : candidates) {
        if (!QStandardPaths::findExecutable(candidate.program).isEmpty())
            return candidate;
    }
    return std::nullopt;
}

// Builds the descriptor in the field order of PermissionDescriptor.
PermissionDescriptor row(Section section, Kind kind, const QString &title, const QString &detail, Status status,
                         std::optional<QString> actionTitle, bool includesInSummary)
{
    return {section, kind, title, detail, status, std::move(actionTitle), includesInSummary};
}

} // namespace

QFuture<PermissionFacts> fetchFacts()
{
    // Only the bus check waits; the other three facts are read synchronously in the continuation,
    // so every fetch reads all four again.
    return notificationServiceAvailable().then(QtFuture::Launch::Sync, [](bool service) {
        PermissionFacts facts;
        facts.notificationService = service;
        facts.speechModel = PocketSphinxRecognizer::isAvailable();
        facts.audioInput = !QMediaDevices::audioInputs().isEmpty();
        facts.syntheticInput = SyntheticInput::isAvailable();
        return facts;
    });
}

std::optional<SettingsCommand> settingsCommand(Kind kind)
{
    // The variable may list several desktops separated by colons, matched without case:
    // "ubuntu:GNOME" becomes "UBUNTU:GNOME", and on("GNOME") is true.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper();
    const auto on = [&desktop](const char *name) {
        return desktop.split(QLatin1Char(':')).contains(QLatin1String(name));
    };
    // A command with one argument, or with none when no argument is given.
    const auto command = [](const char *program, const char *argument = nullptr) {
        return SettingsCommand{QString::fromLatin1(program),
                               argument ? QStringList{QString::fromLatin1(argument)} : QStringList{}};
    };
    // On a desktop that lists both GNOME and KDE, the GNOME page comes first in the list and wins
    // if installed.
    QList<SettingsCommand> candidates;
    // Only Notifications and Microphone get candidates; for any other kind the list stays empty
    // and the result is nullopt.
    if (kind == Kind::Notifications) {
        if (on("GNOME") || on("UNITY") || on("BUDGIE"))
            candidates << command("gnome-control-center", "notifications");
        if (on("KDE"))
            candidates << command("systemsettings", "kcm_notifications");
        if (on("XFCE"))
            candidates << command("xfce4-notifyd-config");
        if (on("X-CINNAMON"))
            candidates << command("cinnamon-settings", "notifications");
    } else if (kind == Kind::Microphone) {
        if (on("GNOME") || on("UNITY") || on("BUDGIE"))
            candidates << command("gnome-control-center", "sound");
        if (on("KDE"))
            candidates << command("systemsettings", "kcm_pulseaudio");
        if (on("X-CINNAMON"))
            candidates << command("cinnamon-settings", "sound");
        // The PulseAudio mixer serves every desktop that has no sound page of its own.
        candidates << command("pavucontrol", "--tab=4");
    }
    // For Microphone the mixer is last, so it is picked only when no desktop page is installed.
    return firstInstalled(candidates);
}

// The settings lookup is passed in; fetchDescriptors passes settingsCommand, and it is called once
// for each changeable kind.
QList<PermissionDescriptor> descriptors(const PermissionFacts &facts,
                                        const std::function<std::optional<SettingsCommand>(Kind)> &settings)
{
    // A present service is managed in the desktop's settings, a missing one set up there.
    const auto changeable = [&settings](Kind kind, bool present) {
        // Only whether a page exists matters here; the program itself is looked up again when the
        // button is clicked.
        const bool hasSettings = settings(kind).has_value();
        // Present with a page gives Granted and "Manage…", missing with a page gives
        // NeedsAttention and "Open Settings", and without a page there is no button whatever the
        // status.
        return std::pair{present ? Status::Granted : Status::NeedsAttention,
                         hasSettings
                             ? std::optional(present ? QStringLiteral("Manage…") : QStringLiteral("Open Settings"))
                             : std::nullopt};
    };
    const auto [notificationStatus, notificationAction] = changeable(Kind::Notifications, facts.notificationService);
    const auto [microphoneStatus, microphoneAction] = changeable(Kind::Microphone, facts.audioInput);
    // Appends the missing sentence, after a space, only when the fact is false.
    const auto with = [](QString detail, bool present, const QString &missing) {
        return present ? detail : detail + QLatin1Char(' ') + missing;
    };
    // Four Permissions rows that enter the summary, then two OnDemandAccess rows that do not;
    // Speech Recognition and Keyboard Input always pass no action, so they never get a button.
    return {
        row(Section::Permissions, Kind::Notifications, QStringLiteral("Notifications"),
            with(QStringLiteral("Completion banners and Copy actions for finished quick tasks."),
                 facts.notificationService, QStringLiteral("No notification service answers on the session bus.")),
            notificationStatus, notificationAction, true),
        row(Section::Permissions, Kind::SpeechRecognition, QStringLiteral("Speech Recognition"),
            with(QStringLiteral("Transcribes dictated notes on this computer before the rewrite pass."),
                 facts.speechModel,
                 QStringLiteral("The offline speech model is not installed (Debian package pocketsphinx-en-us).")),
            facts.speechModel ? Status::Granted : Status::NeedsAttention, std::nullopt, true),
        row(Section::Permissions, Kind::Microphone, QStringLiteral("Microphone"),
            with(QStringLiteral("Captures dictated notes locally for prompt drafting inside the composer."),
                 facts.audioInput, QStringLiteral("No audio input device was found.")),
            microphoneStatus, microphoneAction, true),
        // On X11 nothing is granted for this: typing into another window needs the X server's
        // XTest extension, so the row names that.
        row(Section::Permissions, Kind::Accessibility, QStringLiteral("Keyboard Input (XTest)"),
            with(QStringLiteral("Focuses a terminal window and types the edited text into it, for editor requests from "
                                "the iPhone, through the X server's XTest extension."),
                 facts.syntheticInput,
                 QStringLiteral("This display offers no XTest extension for typing into other windows.")),
            facts.syntheticInput ? Status::Granted : Status::NeedsAttention, std::nullopt, true),
        row(Section::OnDemandAccess, Kind::ScreenRecording, QStringLiteral("Terminal Window Placement"),
            QStringLiteral("Usually works automatically: terminal window positions come from the window manager."),
            Status::ManagedBySystem, std::nullopt, false),
        row(Section::OnDemandAccess, Kind::FilesAndFolders, QStringLiteral("Files & Folders"),
            QStringLiteral(
                "Quick tasks reach files and folders with your user account's own permissions; nothing needs to "
                "be granted."),
            Status::OnDemand, std::nullopt, false),
    };
}

// The settings lookup runs in the continuation, once the facts are in.
QFuture<QList<PermissionDescriptor>> fetchDescriptors()
{
    return fetchFacts().then(QtFuture::Launch::Sync,
                             [](const PermissionFacts &facts) { return descriptors(facts, &settingsCommand); });
}

// The summary counts only rows marked includesInSummary.
QFuture<PermissionSummary> fetchSummary()
{
    return fetchDescriptors().then(QtFuture::Launch::Sync, &PermissionSummary::of);
}

// Looks the command up again at click time; if no program is found now, nothing happens. The
// settings program runs on its own and its result is not awaited.
void performAction(const PermissionDescriptor &descriptor)
{
    if (const auto command = settingsCommand(descriptor.kind))
        QProcess::startDetached(command->program, command->arguments);
}

} // namespace lumora::PermissionCenter
