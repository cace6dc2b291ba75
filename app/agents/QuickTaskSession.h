// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskSourceContext.h"
#include "agents/RunProcessGroup.h"
#include "agents/ScratchAttachment.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumora {

// One quick task: an assistant program run non-interactively on a prompt. The first seven
// fields are fixed when the run starts; the others change while and after it runs.
struct QuickTaskSession {
    enum class Status { Running, Succeeded, Failed, Cancelled };

    QUuid id;
    QuickTaskCLIBackend backend = QuickTaskCLIBackend::Codex;
    QString prompt;
    QString workingDirectory;
    QList<ScratchAttachment> attachments;
    std::optional<QuickTaskSourceContext> sourceContext;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    Status status = Status::Running;
    std::optional<QString> finalResponse;
    std::optional<QString> threadID;
    std::optional<qint32> exitStatus;
    // While running: the run's process group, for a later Lumora to end it if this one dies.
    std::optional<RunProcessGroup> processGroup;

    bool operator==(const QuickTaskSession &) const = default;

    bool isRunning() const { return status == Status::Running; }

    // A session without "backend" is a Codex session, one without "attachments" has none;
    // attachments read are normalised.
    QJsonObject toJson() const;
    static QuickTaskSession fromJson(const QJsonObject &object, const QString &path = {});
};

// "running", "succeeded", "failed", "cancelled": the stored form.
QString rawValue(QuickTaskSession::Status status);
std::optional<QuickTaskSession::Status> quickTaskStatusFromRawValue(const QString &raw);
// "Running", "Succeeded", "Failed", "Stopped": the word the menu, transcript and
// notification show.
QString displayName(QuickTaskSession::Status status);

} // namespace lumora
