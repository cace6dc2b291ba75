// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/EnumHash.h"
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// The recovery record of text being typed into a terminal window: written before the
// delivery, so the text survives a failed delivery or a crash.
struct PendingTerminalSubmission {
    enum class State { Pending, Failed, Delivered };

    QUuid id; // the id of the editor request whose text is delivered; names the file
    QDateTime createdAt;
    QDateTime updatedAt;
    QString text;
    qint32 terminalProcessIdentifier = 0;
    std::optional<QString> terminalWindowTitle;
    State state = State::Pending;
    std::optional<QString> lastError; // only when the state is failed

    bool operator==(const PendingTerminalSubmission &other) const;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static PendingTerminalSubmission fromJson(const QJsonObject &object, const QString &path = {});
};

// "pending", "failed", "delivered".
QString rawValue(PendingTerminalSubmission::State state);
std::optional<PendingTerminalSubmission::State> parsePendingTerminalSubmissionState(const QString &raw);

} // namespace lumora
