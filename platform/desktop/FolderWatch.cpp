// SPDX-License-Identifier: MIT
#include "platform/desktop/FolderWatch.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace lumora {

FolderWatch::FolderWatch(const QString &folder)
{
    // Non-blocking so that takeChangedNames() can read until the queue is empty. On failure
    // m_descriptor stays negative, which sends every later call down its no-watch path.
    m_descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_descriptor < 0)
        return;
    // IN_ONLYDIR makes the add fail when the path is not a folder; the descriptor is then closed
    // and reset to -1, so the destructor does not close it again.
    constexpr uint32_t events = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
        | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(), events) < 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

FolderWatch::~FolderWatch()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void FolderWatch::waitForChange(std::chrono::milliseconds limit) const
{
    if (m_descriptor >= 0) {
        pollfd watched{m_descriptor, POLLIN, 0};
        ::poll(&watched, 1, int(limit.count())); // EINTR ends it like an event: the caller looks again
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // Splits the limit into whole seconds and the rest in nanoseconds; for example, 1500 ms gives
    // {1, 500000000}.
    const timespec interval{seconds.count(), long(std::chrono::nanoseconds(limit - seconds).count())};
    ::nanosleep(&interval, nullptr);
}

std::optional<QSet<QString>> FolderWatch::takeChangedNames()
{
    if (m_descriptor < 0)
        return std::nullopt;
    QSet<QString> names;
    // m_lost persists across calls, so once the watch is lost every later call returns nothing.
    bool complete = !m_lost;
    // Aligned for inotify_event, so the casts below read properly aligned records.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break; // EAGAIN: nothing more waits
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Each record is the header followed by len bytes of NUL-padded name. The offset moves
            // on before any check, so every continue still steps to the next record.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                // Notifications were dropped, or the folder watched is no longer the folder.
                complete = false;
                // An overflow spoils only this batch while the watch goes on; the other events end
                // the watch for good.
                if (!(event->mask & IN_Q_OVERFLOW))
                    m_lost = true;
                continue;
            }
            // Events about the watched folder itself carry no name.
            if (event->len == 0)
                continue;
            // strlen cuts the name at its first NUL, dropping the padding that len includes.
            const QString name = QFile::decodeName(QByteArray(event->name, qsizetype(std::strlen(event->name))));
            // Bytes that do not decode become replacement characters, and such a name cannot be
            // mapped back to the file, so the whole result is dropped.
            if (name.contains(QChar::ReplacementCharacter))
                complete = false;
            names.insert(name);
        }
    }
    // The queue is drained completely even when the result is dropped, so stale events do not
    // appear in the next call.
    if (!complete)
        return std::nullopt;
    return names;
}

} // namespace lumora
