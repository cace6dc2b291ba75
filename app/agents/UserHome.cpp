// SPDX-License-Identifier: MIT
#include "agents/UserHome.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace lumora {

QString userHomeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir));
    // Root is the last resort when neither HOME nor a non-empty password entry gives a folder. The
    // other two results are cleaned, so "/home/u/" becomes "/home/u".
    return QDir::rootPath();
}

} // namespace lumora
