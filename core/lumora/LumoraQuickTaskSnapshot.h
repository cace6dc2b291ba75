// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include "lumora/LumoraQuickTaskBackendIdentifier.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

enum class LumoraQuickTaskStatus { Queued, Running, Succeeded, Failed, Cancelled };

// "queued", "running", "succeeded", "failed", "cancelled".
QString rawValue(LumoraQuickTaskStatus status);
std::optional<LumoraQuickTaskStatus> parseLumoraQuickTaskStatus(const QString &raw);
// "Queued", "Running", "Succeeded", "Failed", and "Stopped" for cancelled.
QString displayName(LumoraQuickTaskStatus status);
// Exactly one of the two holds: queued and running are active, the rest finished.
bool isActive(LumoraQuickTaskStatus status);
bool isFinished(LumoraQuickTaskStatus status);

// The state of a quick task that a phone command started, as the computer reports it (sync
// record). elapsedSeconds is stored, never derived from the dates.
struct LumoraQuickTaskSnapshot {
    QUuid id;
    QUuid commandID;
    QUuid hostID;
    LumoraQuickTaskBackendIdentifier backend = LumoraQuickTaskBackendIdentifier::Codex;
    QString promptSummary;
    LumoraQuickTaskStatus status = LumoraQuickTaskStatus::Queued;
    QDateTime startedAt;
    QDateTime updatedAt;
    std::optional<QDateTime> finishedAt; // absent while the run is active
    double elapsedSeconds = 0;
    std::optional<QString> finalResponse;
    std::optional<QString> transcript;
    std::optional<qint32> exitStatus;
    std::optional<QString> errorSummary;

    bool operator==(const LumoraQuickTaskSnapshot &other) const;

    // Throws EncodingError when written with a non-finite elapsedSeconds.
    QJsonObject toJson() const;
    // Throws DecodingError naming the first offending key.
    static LumoraQuickTaskSnapshot fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
