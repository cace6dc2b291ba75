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

enum class LumoraPanelKind { Editor, QuickTask };
enum class LumoraPanelState { Editing, Submitted, Cancelled, Closed, Expired };

// "editor", "quickTask".
QString rawValue(LumoraPanelKind kind);
std::optional<LumoraPanelKind> parseLumoraPanelKind(const QString &raw);
// "editing", "submitted", "cancelled", "closed", "expired".
QString rawValue(LumoraPanelState state);
std::optional<LumoraPanelState> parseLumoraPanelState(const QString &raw);

// One open composer panel as its host publishes it to the phone (sync record).
struct LumoraPanelSession {
    QUuid id; // the same for every record of one panel
    QUuid hostID;
    LumoraPanelKind panelKind = LumoraPanelKind::Editor;
    QString title;
    QString text;
    std::optional<LumoraTextSelection> selection;
    LumoraPanelState state = LumoraPanelState::Editing;
    qint64 revision = 0;
    std::optional<QString> activeEditorDeviceID;
    std::optional<QDateTime> leaseExpiresAt;
    QList<LumoraRemoteAttachment> attachments; // in the order shown
    std::optional<bool> allowsRemoteTerminalSubmit;
    QDateTime createdAt;
    QDateTime updatedAt;
    QDateTime expiresAt;

    bool operator==(const LumoraPanelSession &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError naming the first offending key.
    static LumoraPanelSession fromJson(const QJsonObject &object, const QString &path = {});
};

} // namespace lumora
