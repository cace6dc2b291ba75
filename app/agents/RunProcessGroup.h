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
// leader, its start time since boot and the boot it started in. The record is read from a file
// of the user's, which may have been edited or damaged: a group is signalled only when its
// leader is still, by all of these, a run helper (lumora-supervisor) of this installation.
struct RunProcessGroup {
    qint32 identifier = 0;
    // Clock ticks after boot, as /proc/<pid>/stat gives it.
    qint64 leaderStartTime = 0;
    QString bootIdentifier;

    bool operator==(const RunProcessGroup &) const = default;

    // What the system shows now of the process with a recorded identifier.
    struct Leader {
        QString bootIdentifier;
        // Nothing when no process has the identifier, or its record cannot be read.
        std::optional<qint32> processGroup;
        qint64 startTime = 0;
        // The program it runs (where /proc/<pid>/exe leads); empty when that cannot be read.
        QString executable;
    };

    // The group that `leader` leads now; nothing when it cannot be read (it has gone already).
    static std::optional<RunProcessGroup> of(qint32 leader);
    static Leader observe(qint32 identifier);
    // Whether the recorded group may be killed, given its leader as the system shows it now and
    // the supervisor this installation starts (`supervisor`, empty when none): never a group
    // numbered 1 or less (kill(-1) would reach every process the user may signal), never one
    // led by another program or by another process under the same identifier.
    bool isStillOurs(const Leader &leader, const QString &supervisor) const;
    // Kills the group when it is still ours; returns whether it did.
    bool endIfStillAlive() const;

    QJsonObject toJson() const;
    static RunProcessGroup fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
