// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// One row of the permissions list.
struct PermissionDescriptor {
    enum class Section { Permissions = 0, OnDemandAccess = 1 };
    enum class Kind { Notifications, SpeechRecognition, Microphone, ScreenRecording, FilesAndFolders, Accessibility };
    // The first three are states the user can change (counted in the summary); the last three
    // are decided by the system.
    enum class Status { Granted, NeedsAttention, NotRequested, Restricted, OnDemand, ManagedBySystem };

    Section section = Section::Permissions;
    Kind kind = Kind::Notifications;
    QString title;
    QString detail;
    Status status = Status::NeedsAttention;
    std::optional<QString> actionTitle; // no button without one
    bool includesInSummary = false;
    bool operator==(const PermissionDescriptor &) const = default;
};

// The status word a row shows.
QString statusWord(PermissionDescriptor::Status status);

// Counts of the rows that enter the summary, and the texts made from them.
struct PermissionSummary {
    int grantedCount = 0;
    int countedCount = 0;
    int systemManagedCount = 0;
    bool operator==(const PermissionSummary &) const = default;

    static PermissionSummary of(const QList<PermissionDescriptor> &descriptors);
    QString title() const;
    QString detail() const;
};

} // namespace lumora
