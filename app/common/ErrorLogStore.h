// SPDX-License-Identifier: MIT
#pragma once

#include "common/ErrorLogEntry.h"

#include <QList>
#include <QString>

namespace lumora::ErrorLogStore {

// "Errors" in the data folder, and "errors.json" in it.
QString directory();
QString filePath();

// Creates the folder with its missing parents; throws FileSystemError.
void ensureDirectoriesExist();

// The stored list as it stands (newest first, not capped); empty when there is no file.
// Throws FileSystemError or DecodingError for a file that cannot be read or decoded.
QList<ErrorLogEntry> load();

} // namespace lumora::ErrorLogStore
