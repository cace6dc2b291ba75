// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace lumora {

// What a run's session record keeps of its process group, so that a later Lumora can end the
// group if this one was killed before the run ended: the group's identifier (its leader's
// process identifier) and what proves that a process with that identifier is still the same
// leader, its start time since boot and the boot it started in. A process identifier that
// the system has given to another process since is never signalled.
struct RunProcessGroup {
    qint32 identifier = 0;
    // Clock ticks after boot, as /proc/<pid>/stat gives it.
    qint64 leaderStartTime = 0;
    QString bootIdentifier;

    bool operator==(const RunProcessGroup &) const = default;

    // The group that `leader` leads now; nothing when it cannot be read (it has gone already).
    static std::optional<RunProcessGroup> of(qint32 leader);
    // Kills the group when its leader is still the recorded process; returns whether it did.
    bool endIfStillAlive() const;

    QJsonObject toJson() const;
    static RunProcessGroup fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
