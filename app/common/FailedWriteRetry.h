// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace lumora {

// Tries again a write that failed (a full disk, say) while nothing else writes that file
// again: after firstDelay, then after twice as long each time up to longestDelay, until a
// write succeeds. Main thread.
class FailedWriteRetry final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds firstDelay{2000};
    static constexpr std::chrono::milliseconds longestDelay{60000};

    // `write` is called for each retry; it reports its outcome through failed() or succeeded().
    explicit FailedWriteRetry(std::function<void()> write, QObject *parent = nullptr);

    // The write failed: a retry is scheduled, unless one already is.
    void failed();
    // The write went through: no retry, and the next failure waits firstDelay again.
    void succeeded();
    // Whether the last write failed (a retry waits).
    bool isPending() const { return m_timer.isActive(); }

private:
    std::function<void()> m_write;
    QTimer m_timer;
    std::chrono::milliseconds m_delay = firstDelay;
};

} // namespace lumora
