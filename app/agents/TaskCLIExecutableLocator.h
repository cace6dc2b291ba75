// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskCLIInstallationAvailability.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>

namespace lumora {

// Where each assistant program is, whether it really runs, and which one to use when the
// stored choice does not. A desktop application does not inherit the user's interactive
// shell set-up, so the search path is the application's PATH, then the PATH the user's login
// shell prints, then the usual install folders; the programs run with that same PATH.
// Nothing is cached: every call sees the current environment and installation.
//
// The operations that run programs block the calling thread: a version check waits up to
// 2 s (plus 0.2 s for the program to go), and every search-path computation runs the login
// shell for up to as long. Call them from a worker thread (checkInstallationsInBackground())
// unless the wait is acceptable.
namespace TaskCLIExecutableLocator {

using AvailabilityMap = QMap<QuickTaskCLIBackend, QuickTaskCLIInstallationAvailability>;

// A program found and verified, with the environment it runs in; one login-shell probe made
// both (the search path), and the same path is the run's PATH.
struct PreparedProgram {
    QString executablePath;
    QString version;
    QStringList searchPath;
    // The application's environment as it is now, with the search path as PATH.
    QMap<QString, QString> environment() const;
};
// Finds and verifies the program (blocking: the login shell and the version command run);
// throws QuickTaskError. A verification is remembered for recentVerificationLifetime.
PreparedProgram prepare(QuickTaskCLIBackend backend);
// A verification of the last recentVerificationLifetime (the composer's check, usually) is
// reused at once; otherwise prepare() runs on a worker thread. The main thread never waits.
QFuture<PreparedProgram> prepareInBackground(QuickTaskCLIBackend backend);
inline constexpr std::chrono::seconds recentVerificationLifetime{60};

// Resolves and verifies codex, claude and opencode in that order, one after another.
AvailabilityMap installationAvailabilities();
// The same on a worker thread; continue on the main thread with async::whenFinished.
QFuture<AvailabilityMap> checkInstallationsInBackground();

// The absolute path of the first candidate that is an executable file; throws
// QuickTaskError::executableNotFound.
QString resolveExecutableURL(QuickTaskCLIBackend backend);
// Runs the version command and returns its (trimmed) answer; throws
// QuickTaskError::versionCheckFailed with the reason.
QString verifiedVersionString(const QString &executablePath, QuickTaskCLIBackend backend);
// The application's environment with PATH replaced by the search path.
QMap<QString, QString> processEnvironment(QuickTaskCLIBackend backend);

// The preferred backend when available or when its check only ran out of time (a slow machine
// never changes the user's choice), else the first available of opencode, claude, codex,
// else the preferred one.
QuickTaskCLIBackend resolvedBackend(QuickTaskCLIBackend preferred, const AvailabilityMap &availabilities);
// Available, and for Codex with a non-empty models cache.
bool isReadyForQuickTasks(QuickTaskCLIBackend backend, const AvailabilityMap &availabilities);
// The backend to settle on at launch.
QuickTaskCLIBackend resolvedInitialBackend(QuickTaskCLIBackend preferred, const AvailabilityMap &availabilities);

} // namespace TaskCLIExecutableLocator
} // namespace lumora
