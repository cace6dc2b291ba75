// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/Errors.h"

namespace lumora {

// The tool's own errors, with the exact texts it prints. Everything else that fails (files,
// the queue, starting the application) throws its own error type, printed the same way.
class CLIError final : public Error {
public:
    static CLIError fileDoesNotExist(const QString &path);
    static CLIError invalidDebugWindowTarget(const QString &argument);
    static CLIError missingFilePath();
    static CLIError invalidDebugCommand();
    static CLIError debugResponseTimedOut();

private:
    using Error::Error;
};

} // namespace lumora
