// SPDX-License-Identifier: MIT
#include "cli/CLICommand.h"

#include "cli/CLIError.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>

namespace lumora {

namespace {

// The option is recognised only as the exact first argument; any other first argument is taken as
// a file path.
const QString debugOption = QStringLiteral("--debug-window-frame");

// Looks up the user in the password database by name; an empty name means the current user's home,
// and an unknown user or an entry without a home folder gives no value.
std::optional<QString> homeOf(const QString &user)
{
    if (user.isEmpty())
        return QDir::homePath();
    const passwd *entry = ::getpwnam(QFile::encodeName(user).constData());
    if (!entry || !entry->pw_dir)
        return std::nullopt;
    return QFile::decodeName(entry->pw_dir);
}

} // namespace

QString expandTilde(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    // For "~x/notes" the slash is at 2, so the name is "x" and the result is x's home plus
    // "/notes"; for "~" there is no slash, so the slash is set to 1, the name is empty and the
    // result is the current home.
    qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0)
        slash = path.size();
    const auto home = homeOf(path.mid(1, slash - 1));
    if (!home)
        return path;
    return *home + path.mid(slash);
}

CLICommand CLICommand::parse(const QStringList &arguments)
{
    if (arguments.isEmpty())
        throw CLIError::missingFilePath();

    // Only the second argument is read; any further ones are ignored, as are any after the file
    // path in edit mode.
    if (arguments.first() == debugOption) {
        if (arguments.size() < 2)
            throw CLIError::invalidDebugCommand();
        const auto target = parseDebugWindowTarget(arguments.at(1));
        if (!target)
            throw CLIError::invalidDebugWindowTarget(arguments.at(1));
        CLICommand command;
        command.kind = Kind::debugWindowFrame;
        command.target = *target;
        return command;
    }

    const QString expanded = expandTilde(arguments.first());
    // The check runs on the expanded path, relative to the current folder, so the error shows the
    // path after tilde expansion.
    if (!QFileInfo::exists(expanded))
        throw CLIError::fileDoesNotExist(expanded);
    CLICommand command;
    command.kind = Kind::edit;
    // Lexical, as a file URL is standardised: "." and ".." go, symbolic links stay.
    command.filePath = QDir::cleanPath(QDir::current().absoluteFilePath(expanded));
    return command;
}

} // namespace lumora
