// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <QtGlobal>

namespace lumora {

// Whether a write waits until its bytes are on the disk before it replaces the old file.
// Queue files need only the atomic rename: after a crash nobody waits for them any more.
enum class Durability { Synced, RenameOnly };

// Writes the whole file through a temporary file (readable by the user only) and a rename, so
// that no reader, in this process or another, ever sees half of it. Every write is checked
// and only a complete file replaces the old one: on a full disk the old file stays as it was.
// A symbolic link at the path is followed. Throws FileSystemError.
void writeFileAtomically(const QString &path, const QByteArray &bytes, Durability durability = Durability::Synced);

// One state of a file as stat sees it through symbolic links: a rewrite in place changes its
// size or times, a replacement its inode, a swap for a device its type. `exists` is false only
// when nothing is at the path (a dangling link included).
struct FileVersion {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    quint32 mode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedNanoseconds = 0;
    bool operator==(const FileVersion &) const = default;
};
FileVersion fileVersion(const QString &path);

// writeFileAtomically, but the old file is replaced only while it is still `expected` (checked
// just before the rename; a file that was missing must still be missing). Returns false, and
// leaves everything as it was, when the file changed meanwhile. Throws FileSystemError.
bool writeFileAtomicallyIfUnchanged(const QString &path, const QByteArray &bytes, const FileVersion &expected);

// Writes the user's file whole and keeps what makes it the user's: its mode, owner and group,
// its other hard links and the symbolic link that names it. The file is replaced through a
// temporary file where that keeps all of these; otherwise (several links, another owner, a
// folder that takes no new files) it is rewritten in place once the space for it is reserved.
// Throws FileSystemError; the message says when the file was written in place, and why.
// `beforeReplacing`, when given, runs once the new text is on the disk and just before it
// takes the old one's place (or, in place, before the first byte changes): a caller that must
// not lose a change made meanwhile looks at the file again there, and throws to leave it as it is.
void writeUserFile(const QString &path, const QByteArray &bytes, const std::function<void()> &beforeReplacing = {});

// The largest file that readWholeFile reads: far above any prompt or list the system keeps.
inline constexpr qint64 maximumReadableFileSize = qint64(64) * 1024 * 1024;

// Reads the whole of a regular file (a symbolic link is followed). Never blocks: a FIFO, a
// device, a folder and a file over maximumReadableFileSize are refused. Throws
// FileSystemError naming the path and the reason. `version`, when given, is the file that was
// read, as it was when opened.
QByteArray readWholeFile(const QString &path, FileVersion *version = nullptr);

// Moves an unreadable file aside as "<name>.unreadable-<UTC stamp>" next to it, so that a
// later write does not replace what the user had. Returns the new path, or nothing on failure.
std::optional<QString> moveAside(const QString &path);

} // namespace lumora
