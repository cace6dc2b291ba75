// SPDX-License-Identifier: MIT
#include "cli/CLIError.h"

namespace lumora {

// Each factory joins a fixed text with the caller's text as given, without quoting, so an empty
// path leaves the message ending in ": ".
CLIError CLIError::fileDoesNotExist(const QString &path)
{
    return CLIError(QStringLiteral("File does not exist: ") + path);
}

CLIError CLIError::invalidDebugWindowTarget(const QString &argument)
{
    return CLIError(QStringLiteral("Unsupported debug window target: ") + argument);
}

CLIError CLIError::missingFilePath()
{
    // Also serves as the usage text, listing both accepted forms on separate lines.
    return CLIError(QStringLiteral("Usage:\n"
                                   "  lumora-edit <file-path>\n"
                                   "  lumora-edit --debug-window-frame preferences"));
}

CLIError CLIError::invalidDebugCommand()
{
    return CLIError(QStringLiteral("Expected a debug window target after --debug-window-frame."));
}

CLIError CLIError::debugResponseTimedOut()
{
    return CLIError(QStringLiteral("Timed out waiting for Lumora to report the requested window frame."));
}

} // namespace lumora
