// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// Its own type, although its cases match the panel-edit command's.
enum class LumoraExternalEditorCommandState { Pending, Accepted, Rejected };

// "pending", "accepted", "rejected".
QString rawValue(LumoraExternalEditorCommandState state);
std::optional<LumoraExternalEditorCommandState> parseLumoraExternalEditorCommandState(const QString &raw);

// The phone's request to open the editor for the frontmost terminal window (sync record).
struct LumoraExternalEditorCommand {
    QUuid id;
    QUuid hostID;
    QString sourceDeviceID;
    LumoraExternalEditorCommandState state = LumoraExternalEditorCommandState::Pending;
    QDateTime requestedAt;
    QDateTime updatedAt;
    std::optional<QString> resolutionMessage;

    bool operator==(const LumoraExternalEditorCommand &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError naming the first offending key.
    static LumoraExternalEditorCommand fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
