// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>

namespace lumora {

// Work that shows a window waits here until the application is ready to take the focus, and
// runs once: when the application becomes active, when its own activation request completes,
// or at the latest 1.0 s after it was queued. After each action the accessory policy is
// checked again 1.2 s later. Main thread only.
class WindowActivationRequests final : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit WindowActivationRequests(QObject *parent = nullptr);

    // Queues the action; it never runs inside this call.
    QUuid requestWindowActivation(Action action);
    // Runs everything queued (the application became active).
    void handleApplicationDidBecomeActive();
    // Runs one queued action, if it still waits.
    void completePendingActivationIfNeeded(const QUuid &id);

    bool isPending(const QUuid &id) const { return m_pending.contains(id); }
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

    // 1.2 s from now: back to the accessory policy unless a usable window is shown.
    static void scheduleAccessoryPolicyRestore();

private:
    void requestSelfActivation(const QUuid &id);

    QHash<QUuid, Action> m_pending;
};

} // namespace lumora
