// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace lumora::FileSystem {

// The names of a folder's direct entries in the order the file system lists them, without
// "." and ".." and without hidden entries (names beginning with a dot). Throws
// FileSystemError when the folder cannot be listed.
QStringList visibleEntryNames(const QString &directory);

// Renames the entries of a folder whose names are not valid UTF-8 (and so cannot be named
// by a QString) to names that are: each stray byte becomes "%XX". An entry whose new name is
// taken keeps its old one. Throws FileSystemError when the folder cannot be listed.
void renameUndecodableEntries(const QString &directory);

// Whether anything (file, folder, link, even a dangling one) stands at the path.
bool entryExists(const QString &path);

// Removes what stands at the path (a folder with its contents); throws FileSystemError.
void removeEntry(const QString &path);

// Renames within one file system, replacing a file at the target; throws FileSystemError.
void moveEntry(const QString &from, const QString &to);

} // namespace lumora::FileSystem
