// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <stdexcept>

namespace lumora {

// Base of the system's error types: what() is the user-facing message (UTF-8).
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A file-system operation that failed; the message names the path and the reason.
class FileSystemError : public Error {
public:
    using Error::Error;
};

} // namespace lumora
