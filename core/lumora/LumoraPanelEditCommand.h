// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include "lumora/LumoraRemoteAttachment.h"
#include "lumora/LumoraTextSelection.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

enum class LumoraPanelEditCommandState { Pending, Accepted, Rejected };

// "pending", "accepted", "rejected".
QString rawValue(LumoraPanelEditCommandState state);
std::optional<LumoraPanelEditCommandState> parseLumoraPanelEditCommandState(const QString &raw);

// The phone's proposal of new text, selection and attachments for an open panel (sync
// record). The record judges nothing about its values; the host does.
struct LumoraPanelEditCommand {
    QUuid id;
    QUuid hostID;
    QUuid panelID;
    QString sourceDeviceID;
    qint64 baseRevision = 0;
    QString baseTextHash; // LumoraSyncTextHash::sha256 of the text the edit started from
    QList<QUuid> baseAttachmentIDs;
    QString proposedText;
    std::optional<LumoraTextSelection> proposedSelection;
    QList<LumoraRemoteAttachment> attachments;
    std::optional<bool> submitPanelAfterApply;
    std::optional<bool> cancelPanelAfterApply;
    qint64 clientSequence = 0;
    LumoraPanelEditCommandState state = LumoraPanelEditCommandState::Pending;
    QDateTime requestedAt;
    QDateTime updatedAt;
    std::optional<qint64> appliedRevision; // set only on acceptance
    std::optional<QString> resolutionMessage;

    bool operator==(const LumoraPanelEditCommand &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError naming the first offending key.
    static LumoraPanelEditCommand fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
