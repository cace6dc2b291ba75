// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/AppConstants.h"

#include <QDBusConnection>
#include <QString>

namespace lumora {

// "Is Lumora running": the application owns its well-known name ("zq.lumora") on the
// session bus for as long as it runs, so an owner of that name is a running instance.
class ApplicationPresence final {
public:
    enum class State {
        running,
        notRunning,
        unknown, // no session bus, or the bus did not answer: nobody can tell
    };

    static State query(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                       const QString &busName = AppConstants::appBundleIdentifier);
};

} // namespace lumora
