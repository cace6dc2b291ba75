// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora::SingleInstance {

enum class Claim { Owned, AlreadyRunning, NoSessionBus };

// Takes the well-known name on the session bus without queueing or replacement. The name
// stays ours until the process ends.
Claim claim(const QString &busName);

// The process that owns the name now, for the message of the instance that gives way.
QString ownerDescription(const QString &busName);

enum class DataFolderClaim { Owned, HeldByAnother, Unusable };

// Locks the data folder for as long as this process lives: one user's Lumoras on two session
// buses (two desktop sessions) would otherwise share its queue, its session list and each
// other's runs. The lock is the kernel's (flock), so it goes with the process however that
// ends, a kill -9 included. `detail` gets the holder ("process N") of a lock held by another,
// or why the lock could not be taken.
DataFolderClaim claimDataFolder(QString *detail);

// Whether this process holds the data folder's lock: only then is a run recorded as running
// surely left over from a Lumora that has gone.
bool holdsDataFolder();

} // namespace lumora::SingleInstance
