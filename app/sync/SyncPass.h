// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

namespace lumora {

class HandledCommandLog;
class LumoraRelaySyncService;

// What the steps of one sync pass share: the relay client, the ids of the commands already
// taken up, this computer's identity and the pass's time. `context` lives as long as the pass;
// it is deleted to abandon the pass, and then no step calls anything back.
struct SyncPass {
    LumoraRelaySyncService &relay;
    HandledCommandLog &handledCommands;
    QUuid hostID;
    QString deviceID;
    QDateTime now;
    QObject *context;

    // At most this many commands of each kind per pass; the others wait for later passes.
    static constexpr int commandFetchLimit = 100;
};

} // namespace lumora
