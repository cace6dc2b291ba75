// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include "lumora/LumoraQuickTaskBackendIdentifier.h"
#include "lumora/LumoraQuickTaskPresetSnapshot.h"
#include "lumora/LumoraRemoteAttachment.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// The computer never writes Cancelled, and never runs a command in that state.
enum class LumoraQuickTaskCommandState { Pending, Accepted, Cancelled, Rejected };

// "pending", "accepted", "cancelled", "rejected".
QString rawValue(LumoraQuickTaskCommandState state);
std::optional<LumoraQuickTaskCommandState> parseLumoraQuickTaskCommandState(const QString &raw);

// The phone's request that one computer run a quick task (sync record; every key required).
struct LumoraQuickTaskCommand {
    QUuid id;
    QUuid hostID;
    QString sourceDeviceID;
    QString prompt;
    LumoraQuickTaskBackendIdentifier backend = LumoraQuickTaskBackendIdentifier::Codex;
    LumoraQuickTaskPresetSnapshot preset;
    QList<LumoraRemoteAttachment> attachments; // may be empty, never absent
    LumoraQuickTaskCommandState state = LumoraQuickTaskCommandState::Pending;
    QDateTime requestedAt;
    QDateTime updatedAt;

    bool operator==(const LumoraQuickTaskCommand &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError naming the first offending key.
    static LumoraQuickTaskCommand fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
