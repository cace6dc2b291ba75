// SPDX-License-Identifier: MIT
#include "common/WindowActivationRequests.h"

#include "common/WindowActivationCoordinator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace lumora {

WindowActivationRequests::WindowActivationRequests(QObject *parent) : QObject(parent) {}

QUuid WindowActivationRequests::requestWindowActivation(Action action)
{
    const QUuid id = QUuid::createUuid();
    m_pending.insert(id, std::move(action));
    requestSelfActivation(id);
    QPointer<WindowActivationRequests> self(this);
    QTimer::singleShot(350, this, [self, id] {
        if (self && self->isPending(id))
            self->requestSelfActivation(id);
    });
    QTimer::singleShot(1000, this, [self, id] {
        if (self)
            self->completePendingActivationIfNeeded(id);
    });
    return id;
}

void WindowActivationRequests::requestSelfActivation(const QUuid &id)
{
    if (!m_pending.contains(id))
        return;
    // An X11 client cannot make itself the active application without a window to focus: the
    // window manager activates the window once it is mapped and raised. So the request counts
    // as granted on the next turn of the event loop, and the window's own activation does the
    // rest.
    QTimer::singleShot(0, this, [this, id] { completePendingActivationIfNeeded(id); });
}

void WindowActivationRequests::handleApplicationDidBecomeActive()
{
    const QList<QUuid> ids = m_pending.keys();
    for (const QUuid &id : ids)
        completePendingActivationIfNeeded(id);
}

void WindowActivationRequests::completePendingActivationIfNeeded(const QUuid &id)
{
    const auto found = m_pending.constFind(id);
    if (found == m_pending.constEnd())
        return;
    const Action action = found.value();
    m_pending.erase(found);
    action();
    scheduleAccessoryPolicyRestore();
}

void WindowActivationRequests::scheduleAccessoryPolicyRestore()
{
    QTimer::singleShot(1200, qApp, [] { WindowActivationCoordinator::restoreAccessoryPolicyIfNeeded(); });
}

} // namespace lumora
