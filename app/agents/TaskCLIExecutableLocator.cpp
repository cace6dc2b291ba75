// SPDX-License-Identifier: MIT
#include "agents/TaskCLIExecutableLocator.h"

#include "agents/BoundedCommand.h"
#include "agents/QuickTaskError.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/UserHome.h"

#include "lumora/Async.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThreadPool>

#include <map>
#include <mutex>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace lumora::TaskCLIExecutableLocator {
namespace {

using namespace std::chrono_literals;

// Both the login-shell PATH probe and each version check run under this limit; the timeout message
// in verifyWith converts it to whole seconds, so 2000 ms reads as 2.
constexpr auto shortCommandLimit = 2000ms;
constexpr auto shortCommandGrace = 200ms;
// Used to quote the version command in error messages, so a failure shows the command wrapped in
// grave accents.
const QChar graveAccent(0x60);

// Only absolute entries make sense for a program that is started from other working
// directories; relative ones (".", "bin", leftovers of a profile's echo) are skipped.
QStringList pathEntries(const QString &text)
{
    QStringList entries;
    // Splits on colons and drops empty entries; for example "/usr/bin::bin:/opt/x" yields /usr/bin
    // and /opt/x, because bin is relative.
    for (const QString &entry : text.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            entries.append(entry);
    }
    return entries;
}

// Appends only items not already present and keeps the first occurrence, so a directory from an
// earlier source keeps its earlier place in the search order.
void appendUnique(QStringList &list, const QStringList &items)
{
    for (const QString &item : items) {
        if (!list.contains(item))
            list.append(item);
    }
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // Both checks are needed, because a directory can carry the executable bit but cannot be run
    // as the program.
    return info.isFile() && info.isExecutable();
}

// $SHELL, else the account's shell from the password database, else /bin/sh.
QString loginShell()
{
    const QString shell = qEnvironmentVariable("SHELL");
    if (!shell.isEmpty())
        return shell;
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell)
        return QString::fromLocal8Bit(entry->pw_shell);
    return QStringLiteral("/bin/sh");
}

// Asks the login shell what PATH its start-up files produce. It yields nothing when the shell is
// not an executable file, fails to start, runs past the limit or prints only white space. A
// non-zero exit status still uses whatever the shell printed.
std::optional<QString> loginShellPath()
{
    const QString shell = loginShell();
    if (!isExecutableFile(shell))
        return std::nullopt;
    try {
        // -lc runs the one command in a login shell; printf %s prints PATH without adding a
        // newline of its own.
        const BoundedCommand command(shell, {QStringLiteral("-lc"), QStringLiteral("printf %s \"$PATH\"")});
        const BoundedCommand::Result result = command.run(shortCommandLimit, shortCommandGrace);
        if (result.timedOut)
            return std::nullopt;
        const QString text = QString::fromUtf8(result.standardOutput).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional(text);
    } catch (const BoundedCommandStartError &) {
        return std::nullopt;
    }
}

QStringList fixedInstallFolders()
{
    const QString home = userHomeDirectory();
    // Homebrew on Linux, the system folders, OpenCode's own installer, per-user installs.
    return {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
            QStringLiteral("/usr/bin"), home + QStringLiteral("/.opencode/bin"), home + QStringLiteral("/.local/bin")};
}

// Searches the application's PATH, then the login shell's PATH, then the fixed folders, with
// duplicates dropped. Each call runs the login shell again, so it can block for up to the short
// command limit plus grace.
QStringList candidateDirectories()
{
    QStringList directories;
    appendUnique(directories, pathEntries(qEnvironmentVariable("PATH")));
    if (const auto shellPath = loginShellPath())
        appendUnique(directories, pathEntries(*shellPath));
    appendUnique(directories, fixedInstallFolders());
    return directories;
}

// Candidates come in this order: the bundled fallback when there is one, then the override
// variable, then the executable name in each directory. resolveIn takes the first one that is an
// executable file, so a bundled executable comes before both of the others.
QStringList candidatePaths(QuickTaskCLIBackend backend, const QStringList &directories)
{
    QStringList paths;
    if (const auto bundled = bundledFallbackExecutablePath(backend))
        paths.append(*bundled);
    const QString override = qEnvironmentVariable(executableOverrideVariable(backend).toLatin1().constData());
    // A relative override is taken from the application's working directory, where the user
    // started it; the program itself runs elsewhere, so it is passed on as an absolute path.
    if (!override.isEmpty())
        appendUnique(paths, {QFileInfo(override).absoluteFilePath()});
    QStringList inDirectories;
    for (const QString &directory : directories)
        inDirectories.append(directory + QLatin1Char('/') + executableName(backend));
    appendUnique(paths, inDirectories);
    return paths;
}

QString versionCommandQuoted(QuickTaskCLIBackend backend)
{
    return graveAccent + versionCommandDisplay(backend) + graveAccent;
}

// Keeps an error message from ending in a bare colon when the program printed nothing.
QString orNoOutput(const QString &detail)
{
    return detail.isEmpty() ? QStringLiteral("no output") : detail;
}

// A backend missing from the map counts as unavailable. The first available backend in the given
// order wins; when none is available the fallback is returned.
QuickTaskCLIBackend firstAvailable(const AvailabilityMap &availabilities,
                                   std::initializer_list<QuickTaskCLIBackend> order, QuickTaskCLIBackend fallback)
{
    for (const QuickTaskCLIBackend backend : order) {
        if (availabilities.value(backend, QuickTaskCLIInstallationAvailability::unavailable({})).isAvailable())
            return backend;
    }
    return fallback;
}

bool isAvailable(QuickTaskCLIBackend backend, const AvailabilityMap &availabilities)
{
    return availabilities.value(backend, QuickTaskCLIInstallationAvailability::unavailable({})).isAvailable();
}

} // namespace

// Runs prepare for each backend in turn, so besides building the map it refreshes or clears each
// backend's remembered verification. A timeout is recorded as timedOut, apart from unavailable,
// and resolvedBackend relies on that difference to keep the user's choice.
AvailabilityMap installationAvailabilities()
{
    AvailabilityMap map;
    for (const QuickTaskCLIBackend backend : allQuickTaskCLIBackends()) {
        try {
            map.insert(backend, QuickTaskCLIInstallationAvailability::available(prepare(backend).version));
        } catch (const QuickTaskError &error) {
            map.insert(backend,
                       error.timedOut() ? QuickTaskCLIInstallationAvailability::timedOut(error.message())
                                        : QuickTaskCLIInstallationAvailability::unavailable(error.message()));
        }
    }
    return map;
}

QFuture<AvailabilityMap> checkInstallationsInBackground()
{
    async::Promise<AvailabilityMap> promise;
    // The promise is captured by copy. The whole sequence, including every login-shell probe and
    // version check, runs on one pool thread.
    QThreadPool::globalInstance()->start([promise]() mutable { promise.resolve(installationAvailabilities()); });
    return promise.future();
}

namespace {

// Throws executableNotFound when no candidate is an executable file. The returned path is cleaned,
// so with a root home the fixed folder //.opencode/bin comes back with a single leading slash.
QString resolveIn(QuickTaskCLIBackend backend, const QStringList &directories)
{
    for (const QString &path : candidatePaths(backend, directories)) {
        if (isExecutableFile(path))
            return QDir::cleanPath(path);
    }
    throw QuickTaskError::executableNotFound(backend);
}

// Starts from a full copy of the current system environment and replaces only PATH; an empty
// directory list gives an empty PATH.
QMap<QString, QString> environmentWith(const QStringList &directories)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> environment;
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    environment.insert(QStringLiteral("PATH"), directories.join(QLatin1Char(':')));
    return environment;
}

QString verifyWith(const QString &executablePath, QuickTaskCLIBackend backend,
                   const QMap<QString, QString> &environment);

// The verifications of the last minute, by program; any thread.
struct RecentVerification {
    PreparedProgram program;
    // The lookupInputs text at the time of the search. A different current value makes the entry
    // stale.
    QString lookup;
    // Set to recentVerificationLifetime when prepare succeeds.
    QDeadlineTimer expiry;
};

// What the search depends on besides the login shell: a change makes a new search.
QString lookupInputs(QuickTaskCLIBackend backend)
{
    // Joins the override variable, PATH and the home folder with newlines so the three values
    // cannot run together. The login shell's own PATH is not part of the key, so a change there is
    // only seen once the entry expires.
    return qEnvironmentVariable(executableOverrideVariable(backend).toLatin1().constData()) + QLatin1Char('\n')
        + qEnvironmentVariable("PATH") + QLatin1Char('\n') + userHomeDirectory();
}
// Guards recentVerifications, which prepare writes from worker threads and recentVerification
// reads from the calling thread.
std::mutex recentLock;
std::map<QuickTaskCLIBackend, RecentVerification> recentVerifications;

// Returns a remembered program only when its entry exists, has not expired and was made with the
// same lookup inputs as now.
std::optional<PreparedProgram> recentVerification(QuickTaskCLIBackend backend)
{
    const std::lock_guard lock(recentLock);
    const auto found = recentVerifications.find(backend);
    if (found == recentVerifications.end() || found->second.expiry.hasExpired()
        || found->second.lookup != lookupInputs(backend))
        return std::nullopt;
    // Only while it is still the program that would be found: an override may have changed.
    if (!isExecutableFile(found->second.program.executablePath))
        return std::nullopt;
    return found->second.program;
}

} // namespace

// Rebuilt on every call from the current system environment, so only PATH is fixed at prepare
// time.
QMap<QString, QString> PreparedProgram::environment() const
{
    return environmentWith(searchPath);
}

PreparedProgram prepare(QuickTaskCLIBackend backend)
{
    // Read before the search and stored with the result as its key.
    const QString lookup = lookupInputs(backend);
    const QStringList directories = candidateDirectories();
    PreparedProgram program;
    program.executablePath = resolveIn(backend, directories);
    program.searchPath = directories;
    // The version check runs through environment(), with the same PATH that found the program.
    try {
        program.version = verifyWith(program.executablePath, backend, program.environment());
    } catch (const QuickTaskError &) {
        // Any failed verification, a timeout included, drops the remembered entry so that the next
        // call searches and checks again. The error is rethrown unchanged.
        const std::lock_guard lock(recentLock);
        recentVerifications.erase(backend);
        throw;
    }
    const std::lock_guard lock(recentLock);
    // Replaces any earlier entry. The expiry timer starts here, so the lifetime counts from when
    // the verification finished.
    recentVerifications[backend] = {program, lookup, QDeadlineTimer(recentVerificationLifetime)};
    return program;
}

QFuture<PreparedProgram> prepareInBackground(QuickTaskCLIBackend backend)
{
    // A fresh remembered verification comes back as an already finished future, without touching
    // the thread pool.
    if (const auto recent = recentVerification(backend))
        return async::ready(*recent);
    async::Promise<PreparedProgram> promise;
    // Any exception from prepare, not only QuickTaskError, goes to the future instead of escaping
    // the pool thread.
    QThreadPool::globalInstance()->start([promise, backend]() mutable {
        try {
            promise.resolve(prepare(backend));
        } catch (...) {
            promise.fail(std::current_exception());
        }
    });
    return promise.future();
}

// Searches afresh, which runs the login shell, and neither reads nor updates the remembered
// verifications.
QString resolveExecutableURL(QuickTaskCLIBackend backend)
{
    return resolveIn(backend, candidateDirectories());
}

QString verifiedVersionString(const QString &executablePath, QuickTaskCLIBackend backend)
{
    // Computes the search path again through processEnvironment, so the login shell runs once
    // more; the result is not remembered.
    return verifyWith(executablePath, backend, processEnvironment(backend));
}

namespace {

// Failures are checked in this order: a start error and a timeout throw before any output is read;
// then a non-zero exit; then output the backend does not accept.
QString verifyWith(const QString &executablePath, QuickTaskCLIBackend backend,
                   const QMap<QString, QString> &environment)
{
    const QString program = programName(backend);
    BoundedCommand command(executablePath, versionCheckArguments(backend));
    command.setEnvironment(environment);
    BoundedCommand::Result result;
    try {
        result = command.run(shortCommandLimit, shortCommandGrace);
    } catch (const BoundedCommandStartError &error) {
        throw QuickTaskError::versionCheckFailed(
            backend,
            program + QStringLiteral(" is installed but could not be started for verification: ") + error.message());
    }
    if (result.timedOut) {
        // A busy machine, not a broken program: nothing to reinstall, and nothing remembered,
        // so the next check (the next composer) asks again.
        throw QuickTaskError::versionCheckTimedOut(
            backend,
            program
                + QStringLiteral(" did not answer its version check within %1 seconds.")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(shortCommandLimit).count()));
    }
    const QString standardOutput = QString::fromUtf8(result.standardOutput).trimmed();
    const QString standardError = QString::fromUtf8(result.standardError).trimmed();
    // preferredVersionOutput picks from the two trimmed streams. Its choice is what the
    // expected-output check tests and what is returned as the version.
    const QString preferred = preferredVersionOutput(backend, standardOutput, standardError);
    if (result.exitStatus != 0) {
        // Standard error is reported for a failed exit; standard output is used only when standard
        // error is empty.
        const QString detail = standardError.isEmpty() ? standardOutput : standardError;
        throw QuickTaskError::versionCheckFailed(backend,
                                                 program + QStringLiteral(" failed verification with ")
                                                     + versionCommandQuoted(backend) + QStringLiteral(": ")
                                                     + orNoOutput(detail));
    }
    if (isExpectedVersionOutput(backend, preferred))
        return preferred;
    // When the exit status is zero but the output is unexpected, the message shows the chosen
    // output, else standard error, else standard output. When all three are empty it ends in "no
    // output".
    QString detail = preferred;
    if (detail.isEmpty())
        detail = standardError.isEmpty() ? standardOutput : standardError;
    throw QuickTaskError::versionCheckFailed(backend,
                                             program + QStringLiteral(" returned an unexpected result for ")
                                                 + versionCommandQuoted(backend) + QStringLiteral(": ")
                                                 + orNoOutput(detail));
}

} // namespace

// The backend parameter is unused, so every backend gets the same search path.
QMap<QString, QString> processEnvironment(QuickTaskCLIBackend)
{
    return environmentWith(candidateDirectories());
}

// Example: preferred Codex whose check failed outright, OpenCode unavailable and Claude available
// gives Claude. With nothing available, the preferred backend stays.
QuickTaskCLIBackend resolvedBackend(QuickTaskCLIBackend preferred, const AvailabilityMap &availabilities)
{
    if (isAvailable(preferred, availabilities)
        || availabilities.value(preferred, QuickTaskCLIInstallationAvailability::unavailable({})).checkTimedOut())
        return preferred;
    return firstAvailable(availabilities,
                          {QuickTaskCLIBackend::OpenCode, QuickTaskCLIBackend::Claude, QuickTaskCLIBackend::Codex},
                          preferred);
}

bool isReadyForQuickTasks(QuickTaskCLIBackend backend, const AvailabilityMap &availabilities)
{
    if (!isAvailable(backend, availabilities))
        return false;
    // Only Codex has the extra condition, and it reads the Codex models catalog on each call.
    return backend != QuickTaskCLIBackend::Codex || !QuickTaskModelCatalog::loadCodexAvailableModels().isEmpty();
}

// Unlike resolvedBackend, Codex only counts here when it has models. Example: preferred Claude
// unavailable, OpenCode unavailable, and Codex available with no models. Every ready check fails,
// and the final resolvedBackend call returns Codex as the first available backend, so an available
// one is still chosen.
QuickTaskCLIBackend resolvedInitialBackend(QuickTaskCLIBackend preferred, const AvailabilityMap &availabilities)
{
    if (isReadyForQuickTasks(preferred, availabilities)
        || availabilities.value(preferred, QuickTaskCLIInstallationAvailability::unavailable({})).checkTimedOut())
        return preferred;
    if (isAvailable(QuickTaskCLIBackend::OpenCode, availabilities))
        return QuickTaskCLIBackend::OpenCode;
    if (isAvailable(QuickTaskCLIBackend::Claude, availabilities))
        return QuickTaskCLIBackend::Claude;
    if (isReadyForQuickTasks(QuickTaskCLIBackend::Codex, availabilities))
        return QuickTaskCLIBackend::Codex;
    return resolvedBackend(preferred, availabilities);
}

} // namespace lumora::TaskCLIExecutableLocator
