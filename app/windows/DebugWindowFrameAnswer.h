// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// The file in which the application answers lumora-edit's window-frame question. The path
// comes from a notification that any program on the session bus can post, so only the name
// lumora-edit uses is written: "lumora-window-frame-<UUID>.json" directly in the per-user
// temporary folder, created new (never replacing a file, never through a symbolic link).
namespace lumora::DebugWindowFrameAnswer {

// An answer as written: its name and the file that got it, so that taking it back removes
// only that file.
struct WrittenAnswer {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
};

bool isAcceptedPath(const QString &responsePath);

// Writes the bytes as a new file that appears whole. Nothing when the path is not accepted,
// a file is already there, or writing fails.
std::optional<WrittenAnswer> write(const QString &responsePath, const QByteArray &bytes);

// Removes the answer if its name still names the file written (lumora-edit removes the
// answer it has read; whatever stands there since is left alone).
void withdraw(const WrittenAnswer &answer);

} // namespace lumora::DebugWindowFrameAnswer
