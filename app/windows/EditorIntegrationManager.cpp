// SPDX-License-Identifier: MIT
#include "windows/EditorIntegrationManager.h"

#include "common/AppMetadata.h"
#include "platform/desktop/FileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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
    case EditorIntegrationError::Kind::UnavailableHomeDirectory:
        break;
    }
    return QStringLiteral("Could not determine the current user's home directory.");
}

QString lastPathComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Single quotes keep every character as it is; a single quote inside ends the quoting, is
// written escaped and starts it again.
QString singleQuoted(const QString &value)
{
    return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// Inside double quotes the shell still expands $, ` and \, and " ends the text.
QString escapedForDoubleQuotes(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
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
    struct stat first {}, second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<std::pair<QString, QString>> parseEditorAssignment(const QString &line)
{
    static const QRegularExpression expression(QStringLiteral("^(?:export\\s+)?(VISUAL|EDITOR)\\s*=\\s*(.+)$"));
    const QRegularExpressionMatch match = expression.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    QString command = match.captured(2).trimmed();
    qsizetype start = 0;
    qsizetype end = command.size();
    const auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    while (start < end && isQuote(command.at(start)))
        ++start;
    while (end > start && isQuote(command.at(end - 1)))
        --end;
    return std::pair{match.captured(1).toUpper(), command.mid(start, end - start)};
}

QString managedBlock(const QString &lineBreak)
{
    // Every POSIX shell that reads the file can parse it; only an interactive zsh runs the
    // key bindings (`[[ … -o interactive ]]` would be a syntax error in dash).
    const QStringList lines = {
        EditorIntegrationManager::managedBlockStart,
        QStringLiteral("export VISUAL=\"$HOME/.local/bin/") + EditorIntegrationManager::helperScriptName +
            QLatin1Char('"'),
        QStringLiteral("export EDITOR=\"$VISUAL\""),
        QStringLiteral("if [ -n \"${ZSH_VERSION:-}\" ]; then"),
        QStringLiteral("  case $- in"),
        QStringLiteral("    *i*)"),
        QStringLiteral("      autoload -Uz edit-command-line"),
        QStringLiteral("      zle -N edit-command-line"),
        QStringLiteral("      bindkey -M emacs '^X^E' edit-command-line"),
        QStringLiteral("      bindkey -M viins '^X^E' edit-command-line"),
        QStringLiteral("      bindkey -M vicmd '^X^E' edit-command-line"),
        QStringLiteral("      ;;"),
        QStringLiteral("  esac"),
        QStringLiteral("fi"),
        EditorIntegrationManager::managedBlockEnd,
    };
    return lines.join(lineBreak);
}

// The start-up file as text (missing: empty), or why it cannot be taken: writing the block
// over a file that is unreadable or not UTF-8 would lose what the user had.
struct StartupFileText {
    QString text;
    std::optional<QString> problem;
};

StartupFileText readStartupFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("“%1” cannot be read: %2.").arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    // A byte-order mark stays in the text, so that it is written back.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {{}, QStringLiteral("“%1” is not UTF-8 text; it was left as it is.").arg(path)};
    return {text, std::nullopt};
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
    else
        location.configPath = home.filePath(QStringLiteral(".profile"));
    return location;
}

QMap<QString, QString> editorAssignments(const QString &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QMap<QString, QString> assignments;
    for (const QString &piece : text.split(lineBreaks)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (start < end && blank(piece.at(start)))
            ++start;
        while (end > start && blank(piece.at(end - 1)))
            --end;
        const QString line = piece.mid(start, end - start);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (const auto assignment = parseEditorAssignment(line))
            assignments.insert(assignment->first, assignment->second);
    }
    return assignments;
}

bool usesLumora(const QString &command)
{
    return command.toLower().contains(QStringLiteral("lumora-edit"));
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
    const QMap<QString, QString> assignments = editorAssignments(readStartupFile(location->configPath).text);
    EditorIntegrationStatus result;
    result.location = *location;
    const QString variable = assignments.contains(QStringLiteral("VISUAL")) ? QStringLiteral("VISUAL")
        : assignments.contains(QStringLiteral("EDITOR"))                   ? QStringLiteral("EDITOR")
                                                                            : QString();
    if (variable.isEmpty()) {
        result.kind = EditorIntegrationStatus::Kind::NeedsInstall;
        result.reason = EditorIntegrationInstallReason::NotConfigured;
        return result;
    }
    const QString command = assignments.value(variable);
    if (!usesLumora(command)) {
        result.kind = EditorIntegrationStatus::Kind::ConfiguredElsewhere;
        result.variable = variable;
        result.command = command;
        return result;
    }
    if (isExecutableFile(location->helperScriptPath)) {
        result.kind = EditorIntegrationStatus::Kind::Installed;
        return result;
    }
    result.kind = EditorIntegrationStatus::Kind::NeedsInstall;
    result.reason = EditorIntegrationInstallReason::HelperMissing;
    return result;
}

QString helperScriptContents(const QString &applicationPath, const QString &displayName)
{
    const QString name = escapedForDoubleQuotes(displayName);
    const QStringList lines = {
        QStringLiteral("#!/usr/bin/env bash"),
        QStringLiteral("# Written by %1: hands the file to lumora-edit, starting %1 when needed.").arg(displayName.simplified()),
        QString(),
        QStringLiteral("set -euo pipefail"),
        QString(),
        QStringLiteral("default_app_path=") + singleQuoted(applicationPath),
        QString(),
        QStringLiteral("app_path=\"${LUMORA_APP_PATH:-}\""),
        QStringLiteral("cli_path=\"${LUMORA_EDIT_PATH:-}\""),
        QStringLiteral("this_script=\"${BASH_SOURCE[0]}\""),
        QString(),
        QStringLiteral("if [[ -z \"${app_path}\" && -x \"${default_app_path}\" ]]; then"),
        QStringLiteral("  app_path=\"${default_app_path}\""),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("if [[ -z \"${app_path}\" ]]; then"),
        QStringLiteral("  for prefix in \"${HOME}/.local\" /usr/local /usr /opt/lumora; do"),
        QStringLiteral("    if [[ -f \"${prefix}/bin/lumora\" && -x \"${prefix}/bin/lumora\" ]]; then"),
        QStringLiteral("      app_path=\"${prefix}/bin/lumora\""),
        QStringLiteral("      break"),
        QStringLiteral("    fi"),
        QStringLiteral("  done"),
        QStringLiteral("fi"),
        QString(),
        // Installed under ~/.local, the tool beside the application is this very path.
        QStringLiteral("if [[ -z \"${cli_path}\" && -n \"${app_path}\" ]]; then"),
        QStringLiteral("  sibling_cli_path=\"$(dirname \"${app_path}\")/lumora-edit\""),
        QStringLiteral("  if [[ -x \"${sibling_cli_path}\" && ! \"${sibling_cli_path}\" -ef \"${this_script}\" ]]; then"),
        QStringLiteral("    cli_path=\"${sibling_cli_path}\""),
        QStringLiteral("  fi"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("if [[ -z \"${app_path}\" || ! -f \"${app_path}\" || ! -x \"${app_path}\" ]]; then"),
        QStringLiteral("  printf '%s\\n' \"") + helperScriptName + QStringLiteral(": ") + name +
            QStringLiteral(" not found.\" >&2"),
        QStringLiteral("  exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("if [[ -z \"${cli_path}\" || ! -x \"${cli_path}\" || \"${cli_path}\" -ef \"${this_script}\" ]]; then"),
        QStringLiteral("  printf '%s\\n' \"") + helperScriptName + QStringLiteral(": lumora-edit not found beside ") + name +
            QStringLiteral(".\" >&2"),
        QStringLiteral("  exit 1"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("export LUMORA_APP_PATH=\"${app_path}\""),
        QStringLiteral("exec \"${cli_path}\" \"$@\""),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString mergedShellConfig(const QString &existing)
{
    // The block this installer wrote last is the last start marker with an end marker after
    // it. Stray markers elsewhere (an end marker alone, or one before the start) stay text,
    // and every installation after the first finds its own block again, so installing twice
    // gives what installing once gives.
    QString text = existing;
    const qsizetype start = text.lastIndexOf(managedBlockStart);
    if (start >= 0) {
        const qsizetype end = text.indexOf(managedBlockEnd, start + managedBlockStart.size());
        if (end >= 0)
            text.remove(start, end + managedBlockEnd.size() - start);
    }
    // A file written with CR LF keeps them; mixing in bare line feeds would leave the block's
    // lines ending differently from the rest of the file.
    const QString lineBreak = existing.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    text = text.trimmed();
    QString merged;
    if (!text.isEmpty())
        merged = text + lineBreak + lineBreak;
    return merged + managedBlock(lineBreak) + lineBreak;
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

    const QString configTarget = resolvedLinkTarget(location->configPath);
    const auto read = readStartupFile(configTarget);
    if (read.problem)
        throw EditorIntegrationError(Kind::FailedToWriteShellConfig, *read.problem);
    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(QFile::encodeName(configTarget).constData(), &existing) == 0) {
        // A start-up file the user made read-only is theirs to change (the mode is looked at as
        // well, since the owner's write permission does not bind root).
        if ((existing.st_mode & S_IWUSR) == 0 || ::access(QFile::encodeName(configTarget).constData(), W_OK) != 0)
            throw EditorIntegrationError(Kind::FailedToWriteShellConfig,
                                         QStringLiteral("“%1” is read-only.").arg(configTarget));
        mode = existing.st_mode & 07777;
    }
    if (const auto error = replaceFile(configTarget, mergedShellConfig(read.text).toUtf8(), mode))
        throw EditorIntegrationError(Kind::FailedToWriteShellConfig, *error);
    return *location;
}

void revealConfigLocation(const EditorIntegrationInstallLocation &location)
{
    if (QFileInfo::exists(location.configPath))
        FileManager::revealFile(location.configPath);
    else
        FileManager::openFolder(QFileInfo(location.configPath).absolutePath());
}

} // namespace EditorIntegrationManager

} // namespace lumora
