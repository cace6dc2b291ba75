// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/DebugWindowFrameResponse.h"

#include <QString>
#include <QStringList>

namespace lumora {

// What the command line asks for.
struct CLICommand {
    enum class Kind { edit, debugWindowFrame };

    Kind kind = Kind::edit;
    QString filePath;                                          // edit: absolute, without "." and ".."
    DebugWindowTarget target = DebugWindowTarget::Preferences; // debugWindowFrame

    // `arguments` without the program name. Throws CLIError; creates nothing.
    static CLICommand parse(const QStringList &arguments);
};

// "~" and "~/x" with the home folder, "~name" and "~name/x" with that user's home folder;
// anything else (an unknown user too) unchanged.
QString expandTilde(const QString &path);

} // namespace lumora
