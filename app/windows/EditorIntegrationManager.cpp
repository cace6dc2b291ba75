// SPDX-License-Identifier: MIT
#include "windows/EditorIntegrationManager.h"

#include "common/AppMetadata.h"
#include "platform/desktop/FileManager.h"
#include "lumora/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

QString descriptionFor(EditorIntegrationError::Kind kind, const QString &underlying)
{
    switch (kind) {
    case EditorIntegrationError::Kind::FailedToCreateHelperDirectory:
        return QStringLiteral("Could not create the editor helper folder. ") + underlying;
    case EditorIntegrationError::Kind::FailedToWriteHelperScript:
        return QStringLiteral("Could not install the editor helper. ") + underlying;
    case EditorIntegrationError::Kind::FailedToWriteShellConfig:
        return QStringLiteral("Could not update the shell configuration file. ") + underlying;
    case EditorIntegrationError::Kind::UnavailableHomeDirectory: break;
    }
    return QStringLiteral("Could not determine the current user's home directory.");
}

QString lastPathComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
}

// The file behind a chain of symbolic links, even when the last link dangles: writing through
// it keeps a start-up file that a dotfiles folder holds where it is.
QString resolvedLinkTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

// Replaces the file at `path` (not following a link at that path) with `bytes` through a new
// file in the same folder and a rename, so that no reader sees half of it. The new file gets
// `mode`. Returns an error description, or nothing on success.
std::optional<QString> replaceFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".lumora-XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // O_EXCL: never an existing file or link
    if (fd < 0)
        return systemError(errno);
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return systemError(error);
    };
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        written += n;
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return systemError(error);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return systemError(error);
    }
    return std::nullopt;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat first {
    }, second{};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// The start-up file's bytes (missing: none), or why they cannot be taken: writing the block
// over a file that is unreadable or not UTF-8 would lose what the user had. Read without
// blocking and only when it is a regular file of sensible size: a FIFO or a device there must
// not stop the application (the status is read on the main thread).
struct StartupFile {
    QByteArray bytes;
    bool exists = false;
    std::optional<QString> problem;
};

StartupFile readStartupFile(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {};
    StartupFile file;
    file.exists = true;
    try {
        file.bytes = readWholeFile(path);
    } catch (const FileSystemError &error) {
        file.problem = error.message();
        return file;
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(file.bytes); // the decoding runs when the result is taken
    if (decoder.hasError())
        file.problem = QStringLiteral("“%1” is not UTF-8 text; it was left as it is.").arg(path);
    return file;
}

QString startupText(const QString &path)
{
    const StartupFile file = readStartupFile(path);
    return file.problem ? QString() : QString::fromUtf8(file.bytes);
}

// fish reads its own folder under $XDG_CONFIG_HOME, else ~/.config.
QString fishConfigFolder(const EditorIntegrationManager::Environment &environment)
{
    const QString configHome = environment.configHome.isEmpty()
        ? QDir(environment.homeDirectory).filePath(QStringLiteral(".config"))
        : environment.configHome;
    return QDir(configHome).filePath(QStringLiteral("fish"));
}

// Thrown when the start-up file changed between the installer's read and its write.
struct StartupFileChanged {};

// Writes the block into the start-up file at `path` (a link already followed). The file is
// read again just before the new text takes its place, and merged again if it changed
// meanwhile, so that an edit made while the block was being added is kept. Only the block's
// bytes change; the file keeps its mode, owner and hard links (written in place where
// replacing it would not).
void writeBlock(const QString &path, EditorIntegrationManager::ShellSyntax syntax)
{
    using Kind = EditorIntegrationError::Kind;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw EditorIntegrationError(Kind::FailedToWriteShellConfig,
                                     QStringLiteral("“%1” could not be created.").arg(QFileInfo(path).absolutePath()));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const StartupFile read = readStartupFile(path);
        if (read.problem)
            throw EditorIntegrationError(Kind::FailedToWriteShellConfig, *read.problem);
        // A start-up file the user made read-only is theirs to change (the mode is looked at as
        // well, since the owner's write permission does not bind root).
        struct stat existing {};
        if (read.exists && ::stat(QFile::encodeName(path).constData(), &existing) == 0
            && ((existing.st_mode & S_IWUSR) == 0 || ::access(QFile::encodeName(path).constData(), W_OK) != 0))
            throw EditorIntegrationError(Kind::FailedToWriteShellConfig,
                                         QStringLiteral("“%1” is read-only.").arg(path));
        const QByteArray merged = EditorIntegrationManager::mergedShellConfig(read.bytes, syntax);
        if (read.exists && merged == read.bytes)
            return;
        try {
            writeUserFile(path, merged, [&] {
                const StartupFile now = readStartupFile(path);
                if (now.exists != read.exists || now.bytes != read.bytes)
                    throw StartupFileChanged();
            });
            return;
        } catch (const StartupFileChanged &) {
            continue;
        } catch (const FileSystemError &error) {
            throw EditorIntegrationError(Kind::FailedToWriteShellConfig, error.message());
        }
    }
    throw EditorIntegrationError(Kind::FailedToWriteShellConfig,
                                 QStringLiteral("“%1” kept changing while the block was being added.").arg(path));
}

} // namespace

EditorIntegrationError::EditorIntegrationError(Kind kind, const QString &underlying)
    : Error(descriptionFor(kind, underlying)), m_kind(kind)
{
}

namespace EditorIntegrationManager {

Environment Environment::current()
{
    Environment environment;
    environment.homeDirectory = QDir::homePath();
    environment.configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_shell)
        environment.accountShell = QFile::decodeName(entry->pw_shell);
    environment.shellVariable = qEnvironmentVariable("SHELL");
    environment.applicationPath = QCoreApplication::applicationFilePath();
    environment.displayName = AppMetadata::displayName();
    return environment;
}

QString preferredShellName(const Environment &environment)
{
    for (const QString &shell : {environment.accountShell, environment.shellVariable}) {
        if (shell.isEmpty())
            continue;
        const QString name = lastPathComponent(shell);
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("zsh");
}

std::optional<EditorIntegrationInstallLocation> installLocation(const Environment &environment)
{
    if (environment.homeDirectory.isEmpty())
        return std::nullopt;
    const QDir home(environment.homeDirectory);
    EditorIntegrationInstallLocation location;
    location.shellName = preferredShellName(environment);
    location.helperScriptPath = home.filePath(QStringLiteral(".local/bin/") + helperScriptName);
    if (location.shellName == QStringLiteral("zsh"))
        location.configPath = home.filePath(QStringLiteral(".zshrc"));
    else if (location.shellName == QStringLiteral("bash"))
        location.configPath = home.filePath(QStringLiteral(".bashrc"));
    else if (location.shellName == QStringLiteral("fish"))
        location.configPath = fishConfigFolder(environment) + QStringLiteral("/conf.d/lumora.fish");
    else
        location.configPath = home.filePath(QStringLiteral(".profile"));
    return location;
}

ShellSyntax syntaxOf(const EditorIntegrationInstallLocation &location)
{
    return location.shellName == QStringLiteral("fish") ? ShellSyntax::Fish : ShellSyntax::Posix;
}

std::optional<QString> toolStartedByWrapper(const QString &helperScriptPath, const Environment &environment)
{
    if (!isExecutableFile(helperScriptPath))
        return std::nullopt;
    QString script;
    try {
        script = QString::fromUtf8(readWholeFile(helperScriptPath));
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
    const auto recorded = recordedApplicationPath(script);
    if (!recorded)
        return helperScriptPath;
    if (script != helperScriptContents(*recorded, environment.displayName))
        return std::nullopt;
    // The same search as the script's, in the same order.
    QString application = isExecutableFile(*recorded) ? *recorded : QString();
    for (const QString &prefix : {environment.homeDirectory + QStringLiteral("/.local"), QStringLiteral("/usr/local"),
                                  QStringLiteral("/usr"), QStringLiteral("/opt/lumora")}) {
        if (application.isEmpty() && isExecutableFile(prefix + QStringLiteral("/bin/lumora")))
            application = prefix + QStringLiteral("/bin/lumora");
    }
    if (application.isEmpty())
        return std::nullopt;
    const QDir folder = QFileInfo(application).absoluteDir();
    for (const QString &candidate :
         {folder.filePath(helperScriptName),
          QFileInfo(folder.absolutePath()).absoluteDir().filePath(QStringLiteral("cli/") + helperScriptName)}) {
        if (isExecutableFile(candidate) && !isSameFile(candidate, helperScriptPath))
            return candidate;
    }
    return std::nullopt;
}

std::optional<EditorIntegrationStatus> status()
{
    return status(Environment::current());
}

std::optional<EditorIntegrationStatus> status(const Environment &environment)
{
    const auto location = installLocation(environment);
    if (!location)
        return std::nullopt;
    // An unreadable file counts as empty here; install() refuses to write over it.
    const ShellSyntax syntax = syntaxOf(*location);
    QMap<QString, EditorAssignment> assignments = editorAssignments(startupText(location->configPath), syntax);
    if (syntax == ShellSyntax::Fish) {
        // config.fish runs after conf.d: what it assigns is what a new fish has.
        const auto later =
            editorAssignments(startupText(fishConfigFolder(environment) + QStringLiteral("/config.fish")), syntax);
        for (auto it = later.begin(); it != later.end(); ++it)
            assignments.insert(it.key(), it.value());
    }
    EditorIntegrationStatus result;
    result.location = *location;
    const QString variable = assignments.contains(QStringLiteral("VISUAL")) ? QStringLiteral("VISUAL")
        : assignments.contains(QStringLiteral("EDITOR"))                    ? QStringLiteral("EDITOR")
                                                                            : QString();
    if (variable.isEmpty()) {
        result.kind = EditorIntegrationStatus::Kind::NeedsInstall;
        result.reason = EditorIntegrationInstallReason::NotConfigured;
        return result;
    }
    const EditorAssignment assignment = assignments.value(variable);
    if (!usesLumora(assignment.command)) {
        result.kind = EditorIntegrationStatus::Kind::ConfiguredElsewhere;
        result.variable = variable;
        result.command = assignment.command;
        return result;
    }
    // Installed only when a new shell gets a clean value and the wrapper would start a tool;
    // anything less is offered for repair.
    if (!assignment.endsInCarriageReturn && toolStartedByWrapper(location->helperScriptPath, environment)) {
        result.kind = EditorIntegrationStatus::Kind::Installed;
        return result;
    }
    result.kind = EditorIntegrationStatus::Kind::NeedsInstall;
    result.reason = EditorIntegrationInstallReason::HelperMissing;
    return result;
}

EditorIntegrationInstallLocation install()
{
    return install(Environment::current());
}

EditorIntegrationInstallLocation install(const Environment &environment)
{
    using Kind = EditorIntegrationError::Kind;
    const auto location = installLocation(environment);
    if (!location)
        throw EditorIntegrationError(Kind::UnavailableHomeDirectory);

    const QString helperFolder = QFileInfo(location->helperScriptPath).absolutePath();
    if (!QDir().mkpath(helperFolder))
        throw EditorIntegrationError(Kind::FailedToCreateHelperDirectory,
                                     QStringLiteral("“%1” could not be created.").arg(helperFolder));

    // Installed with the prefix ~/.local, the real tool stands where the wrapper would go:
    // it is what the wrapper would run, so it stays.
    const QString bundledTool = QFileInfo(environment.applicationPath).absoluteDir().filePath(helperScriptName);
    if (!isSameFile(location->helperScriptPath, bundledTool)) {
        const QByteArray script = helperScriptContents(environment.applicationPath, environment.displayName).toUtf8();
        if (const auto error = replaceFile(location->helperScriptPath, script, 0755))
            throw EditorIntegrationError(Kind::FailedToWriteHelperScript, *error);
    }
    writeBlock(resolvedLinkTarget(location->configPath), syntaxOf(*location));
    return *location;
}

void revealConfigLocation(const EditorIntegrationInstallLocation &location)
{
    if (QFileInfo::exists(location.configPath)) {
        FileManager::revealFile(location.configPath);
        return;
    }
    // fish's conf.d folder may not exist yet: the nearest folder that does.
    QString folder = QFileInfo(location.configPath).absolutePath();
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    FileManager::openFolder(folder);
}

} // namespace EditorIntegrationManager

} // namespace lumora
