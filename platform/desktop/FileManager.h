// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The desktop's file manager. Failures are dropped: there is nothing the caller could do.
namespace lumora::FileManager {

// Shows the folder holding the file with the file selected (org.freedesktop.FileManager1 on
// the session bus); without such a file manager, opens the folder.
void revealFile(const QString &path);

// Opens the folder in the desktop's default handler for folders (xdg-open).
void openFolder(const QString &path);

} // namespace lumora::FileManager
