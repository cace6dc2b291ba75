// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <exception>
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

// The user-facing description of any caught error: the message of the system's own errors,
// what() of other standard exceptions.
inline QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

// The same for an error already caught as a standard exception.
inline QString errorDescription(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace lumora
