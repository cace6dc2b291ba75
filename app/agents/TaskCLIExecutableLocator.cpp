// SPDX-License-Identifier: MIT
#include "agents/TaskCLIExecutableLocator.h"

#include "agents/BoundedCommand.h"
#include "agents/QuickTaskError.h"
#include "agents/QuickTaskModelCatalog.h"
#include "agents/UserHome.h"

#include "lumora/Async.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThreadPool>

#include <pwd.h>
#include <unistd.h>

namespace lumora::TaskCLIExecutableLocator {
namespace {

using namespace std::chrono_literals;

constexpr auto shortCommandLimit = 2000ms;
constexpr auto shortCommandGrace = 200ms;
const QChar graveAccent(0x60);

// Only absolute entries make sense for a program that is started from other working
// directories; relative ones (".", "bin", leftovers of a profile's echo) are skipped.
QStringList pathEntries(const QString &text)
{
    QStringList entries;
    for (const QString &entry : text.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            entries.append(entry);
    }
    return entries;
}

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

std::optional<QString> loginShellPath()
{
    const QString shell = loginShell();
    if (!isExecutableFile(shell))
        return std::nullopt;
    try {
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

QStringList candidateDirectories()
{
    QStringList directories;
    appendUnique(directories, pathEntries(qEnvironmentVariable("PATH")));
    if (const auto shellPath = loginShellPath())
        appendUnique(directories, pathEntries(*shellPath));
    appendUnique(directories, fixedInstallFolders());
    return directories;
}

QStringList candidatePaths(QuickTaskCLIBackend backend)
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
    for (const QString &directory : candidateDirectories())
        inDirectories.append(directory + QLatin1Char('/') + executableName(backend));
    appendUnique(paths, inDirectories);
    return paths;
}

QString versionCommandQuoted(QuickTaskCLIBackend backend)
{
    return graveAccent + versionCommandDisplay(backend) + graveAccent;
}

QString orNoOutput(const QString &detail)
{
    return detail.isEmpty() ? QStringLiteral("no output") : detail;
}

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

AvailabilityMap installationAvailabilities()
{
    AvailabilityMap map;
    for (const QuickTaskCLIBackend backend : allQuickTaskCLIBackends()) {
        try {
            map.insert(backend, QuickTaskCLIInstallationAvailability::available(
                                    verifiedVersionString(resolveExecutableURL(backend), backend)));
        } catch (const QuickTaskError &error) {
            map.insert(backend, QuickTaskCLIInstallationAvailability::unavailable(error.message()));
        }
    }
    return map;
}

QFuture<AvailabilityMap> checkInstallationsInBackground()
{
    async::Promise<AvailabilityMap> promise;
    QThreadPool::globalInstance()->start([promise]() mutable { promise.resolve(installationAvailabilities()); });
    return promise.future();
}

QString resolveExecutableURL(QuickTaskCLIBackend backend)
{
    for (const QString &path : candidatePaths(backend)) {
        if (isExecutableFile(path))
            return QDir::cleanPath(path);
    }
    throw QuickTaskError::executableNotFound(backend);
}

QString verifiedVersionString(const QString &executablePath, QuickTaskCLIBackend backend)
{
    const QString program = programName(backend);
    BoundedCommand command(executablePath, versionCheckArguments(backend));
    command.setEnvironment(processEnvironment(backend));
    BoundedCommand::Result result;
    try {
        result = command.run(shortCommandLimit, shortCommandGrace);
    } catch (const BoundedCommandStartError &error) {
        throw QuickTaskError::versionCheckFailed(
            backend, program + QStringLiteral(" is installed but could not be started for verification: ") + error.message());
    }
    if (result.timedOut) {
        throw QuickTaskError::versionCheckFailed(
            backend, program + QStringLiteral(" did not respond to ") + versionCommandQuoted(backend) +
                         QStringLiteral(". Install or repair ") + program + QStringLiteral(" so ") +
                         versionCommandQuoted(backend) + QStringLiteral(" returns a version string in Terminal."));
    }
    const QString standardOutput = QString::fromUtf8(result.standardOutput).trimmed();
    const QString standardError = QString::fromUtf8(result.standardError).trimmed();
    const QString preferred = preferredVersionOutput(backend, standardOutput, standardError);
    if (result.exitStatus != 0) {
        const QString detail = standardError.isEmpty() ? standardOutput : standardError;
        throw QuickTaskError::versionCheckFailed(backend, program + QStringLiteral(" failed verification with ") +
                                                              versionCommandQuoted(backend) + QStringLiteral(": ") +
                                                              orNoOutput(detail));
    }
    if (isExpectedVersionOutput(backend, preferred))
        return preferred;
    QString detail = preferred;
    if (detail.isEmpty())
        detail = standardError.isEmpty() ? standardOutput : standardError;
    throw QuickTaskError::versionCheckFailed(backend, program + QStringLiteral(" returned an unexpected result for ") +
                                                          versionCommandQuoted(backend) + QStringLiteral(": ") +
                                                          orNoOutput(detail));
}

QMap<QString, QString> processEnvironment(QuickTaskCLIBackend)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> environment;
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    environment.insert(QStringLiteral("PATH"), candidateDirectories().join(QLatin1Char(':')));
    return environment;
}

QuickTaskCLIBackend resolvedBackend(QuickTaskCLIBackend preferred, const AvailabilityMap &availabilities)
{
    if (isAvailable(preferred, availabilities))
        return preferred;
    return firstAvailable(availabilities,
                          {QuickTaskCLIBackend::OpenCode, QuickTaskCLIBackend::Claude, QuickTaskCLIBackend::Codex},
                          preferred);
}

bool isReadyForQuickTasks(QuickTaskCLIBackend backend, const AvailabilityMap &availabilities)
{
    if (!isAvailable(backend, availabilities))
        return false;
    return backend != QuickTaskCLIBackend::Codex || !QuickTaskModelCatalog::loadCodexAvailableModels().isEmpty();
}

QuickTaskCLIBackend resolvedInitialBackend(QuickTaskCLIBackend preferred, const AvailabilityMap &availabilities)
{
    if (isReadyForQuickTasks(preferred, availabilities))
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
