// SPDX-License-Identifier: MIT
#include "windows/PermissionDescriptor.h"

namespace lumora {

using Status = PermissionDescriptor::Status;

// ManagedBySystem breaks out to the shared return below, which also serves any value outside the
// enum.
QString statusWord(Status status)
{
    switch (status) {
    case Status::Granted: return QStringLiteral("Enabled");
    case Status::NeedsAttention: return QStringLiteral("Needs Attention");
    case Status::NotRequested: return QStringLiteral("Not Requested");
    case Status::Restricted: return QStringLiteral("Restricted by the system");
    case Status::OnDemand: return QStringLiteral("On Demand");
    case Status::ManagedBySystem: break;
    }
    return QStringLiteral("Managed by the desktop");
}

// Only rows with includesInSummary count. countedCount takes the user-changeable states,
// grantedCount those of them that are Granted, and systemManagedCount whatever included rows
// remain: four included rows, three Granted and one NeedsAttention, give 3 granted, 4 counted, 0
// managed.
PermissionSummary PermissionSummary::of(const QList<PermissionDescriptor> &descriptors)
{
    PermissionSummary summary;
    int inSummary = 0;
    for (const PermissionDescriptor &row : descriptors) {
        if (!row.includesInSummary)
            continue;
        ++inSummary;
        if (row.status == Status::Granted || row.status == Status::NeedsAttention || row.status == Status::NotRequested)
            ++summary.countedCount;
        if (row.status == Status::Granted)
            ++summary.grantedCount;
    }
    // Derived rather than counted, so the counted and managed numbers always add up to the
    // included rows.
    summary.systemManagedCount = inSummary - summary.countedCount;
    return summary;
}

QString PermissionSummary::title() const
{
    // Any counted row decides the title, as "Permissions 3/4", even when managed rows exist too.
    if (countedCount >= 1)
        return QStringLiteral("Permissions %1/%2").arg(grantedCount).arg(countedCount);
    if (systemManagedCount == 1)
        return QStringLiteral("Permission managed by the desktop");
    if (systemManagedCount >= 2)
        return QStringLiteral("%1 permissions managed by the desktop").arg(systemManagedCount);
    return QStringLiteral("Permissions");
}

QString PermissionSummary::detail() const
{
    if (systemManagedCount == 0)
        return QStringLiteral(
            "Notifications, Speech Recognition, microphone, and keyboard input (XTest) are counted here. "
            "File and placement access are handled by the desktop when needed.");
    // This sentence is used only when both counted and managed rows exist; the cases before and
    // after return without it.
    const QString managed = systemManagedCount == 1
        ? QStringLiteral("1 additional voice-permission status is managed by the desktop and shown for reference.")
        : QStringLiteral("%1 additional voice-permission statuses are managed by the desktop and shown for reference.")
              .arg(systemManagedCount);
    // Managed rows only: one sentence, singular or plural.
    if (countedCount == 0) {
        return systemManagedCount == 1
            ? QStringLiteral(
                "The voice-permission status shown here is managed by the desktop and cannot be changed in Lumora.")
            : QStringLiteral("%1 voice-permission statuses are managed by the desktop and cannot be changed in Lumora.")
                  .arg(systemManagedCount);
    }
    const QString counted = countedCount == 1
        ? QStringLiteral("1 user-changeable permission is counted here.")
        : QStringLiteral("%1 user-changeable permissions are counted here.").arg(countedCount);
    return counted + QLatin1Char(' ') + managed;
}

} // namespace lumora
