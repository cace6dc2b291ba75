// SPDX-License-Identifier: MIT
#pragma once

#include "windows/PermissionDescriptor.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// What the rows are made of on this desktop. Nothing is cached: every refresh reads it again.
struct PermissionFacts {
    bool notificationService = false; // org.freedesktop.Notifications has an owner on the bus
    bool speechModel = false;         // the offline speech model is installed
    bool audioInput = false;          // at least one audio input device
    bool syntheticInput = false;      // the X server offers XTest (keys into terminal windows)
};

// A program of the desktop that opens one of its settings pages.
struct SettingsCommand {
    QString program;
    QStringList arguments;
    bool operator==(const SettingsCommand &) const = default;
};

// The rows of the permissions window and the summary of the preferences, made from what the
// desktop offers; and the action behind a row's button, which opens the desktop's own settings
// page for it where one is known. Linux asks no permission for these: a row needs attention
// when the service is missing, and the settings page is where it is managed. Main thread.
namespace PermissionCenter {

QFuture<PermissionFacts> fetchFacts();
QFuture<QList<PermissionDescriptor>> fetchDescriptors();
QFuture<PermissionSummary> fetchSummary();

// The settings page of a kind on the running desktop ($XDG_CURRENT_DESKTOP, programs on PATH).
std::optional<SettingsCommand> settingsCommand(PermissionDescriptor::Kind kind);

// The six rows, in order, from the facts and the known settings pages.
QList<PermissionDescriptor>
descriptors(const PermissionFacts &facts,
            const std::function<std::optional<SettingsCommand>(PermissionDescriptor::Kind)> &settings);

// Opens the settings page of the row's kind; does nothing when none is known.
void performAction(const PermissionDescriptor &descriptor);

} // namespace PermissionCenter

} // namespace lumora
