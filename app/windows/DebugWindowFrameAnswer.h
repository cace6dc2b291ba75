// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// The file in which the application answers lumora-edit's window-frame question. The path
// comes from a notification that any program on the session bus can post, so only the name
// lumora-edit uses is written: "lumora-window-frame-<UUID>.json" directly in the per-user
// temporary folder, created new (never replacing a file, never through a symbolic link).
namespace lumora::DebugWindowFrameAnswer {

bool isAcceptedPath(const QString &responsePath);

// Writes the bytes as a new file that appears whole. False when the path is not accepted,
// a file is already there, or writing fails.
bool write(const QString &responsePath, const QByteArray &bytes);

} // namespace lumora::DebugWindowFrameAnswer
