// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Values that describe the application package: its name, display name and versions. They
// are fixed when the program is built; tests and packagers may replace the table.
namespace lumora::AppMetadata {

// The text value of a key of the package description ("CFBundleDisplayName",
// "CFBundleName", "CFBundleShortVersionString", "CFBundleVersion", "CFBundleIdentifier"),
// trimmed; nullopt when the key is missing, not text, or blank.
std::optional<QString> string(const QString &key);

// The name shown in window titles, menus and messages: the display name, else the package
// name, else the name of the running process. Read afresh on every call.
QString displayName();

// The package description in use, and a way to replace it.
QVariantMap packageDescription();
void setPackageDescription(const QVariantMap &description);

} // namespace lumora::AppMetadata
