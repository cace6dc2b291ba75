// SPDX-License-Identifier: MIT
#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace lumora {

// The names in one folder that changed since the last look, from the kernel's change
// notifications (inotify); polled, so it needs no event loop. Subfolders are not watched.
class FolderWatch final {
public:
    explicit FolderWatch(const QString &folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // The names created, written, renamed in or out, removed or changed in their attributes
    // since the last call (or since the watch began). Nothing when the watch cannot tell:
    // no watch could be set, notifications were lost, the folder itself was moved or removed,
    // or a name is not UTF-8. The caller then reads the whole folder, and makes a new watch
    // first if it wants to go on watching (isWatching() turns false once the watch is lost).
    std::optional<QSet<QString>> takeChangedNames();
    bool isWatching() const { return m_descriptor >= 0 && !m_lost; }

    // Blocks until there is something for takeChangedNames(), `limit` has passed, or a signal
    // arrives (its handler runs; the wait is not resumed). Without a watch it simply sleeps
    // out `limit` (again ended early by a signal).
    void waitForChange(std::chrono::milliseconds limit) const;

private:
    int m_descriptor = -1;
    bool m_lost = false;
};

} // namespace lumora
