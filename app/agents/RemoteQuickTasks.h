// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskPreset.h"
#include "agents/QuickTaskSession.h"
#include "agents/ScratchAttachment.h"

#include "lumora/LumoraQuickTaskCommand.h"

#include <QFuture>
#include <QList>

namespace lumora {

class QuickTaskManager;

// Quick tasks the phone asks for. Main thread only.
namespace RemoteQuickTasks {

// The preset a phone's task runs with: the phone's model and effort when this computer's
// model list for the backend offers them; else, for the backend selected here only, the
// selected preset when it is available; else throws Error "The requested Quick Task preset is
// not available on this computer.".
QuickTaskPreset preset(const LumoraQuickTaskCommand &command, QuickTaskCLIBackend backend);

// Starts the task with the backend the phone named (the setting here stays), the prompt as
// sent, no source window and the received files; the future gives the running session or
// fails with the preset's or the start's error.
QFuture<QuickTaskSession> start(QuickTaskManager &manager, const LumoraQuickTaskCommand &command,
                                const QList<ScratchAttachment> &attachments);

} // namespace RemoteQuickTasks
} // namespace lumora
