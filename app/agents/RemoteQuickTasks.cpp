// SPDX-License-Identifier: MIT
#include "agents/RemoteQuickTasks.h"

#include "agents/AppSettings.h"
#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskModelCatalog.h"

#include "lumora/Async.h"
#include "lumora/Errors.h"

namespace lumora::RemoteQuickTasks {

QuickTaskPreset preset(const LumoraQuickTaskCommand &command, QuickTaskCLIBackend backend)
{
    // The model list for the phone's backend is fetched once and used for both checks below.
    const QList<QuickTaskModelCatalog::Model> models = QuickTaskModelCatalog::availableModels(backend);
    const QuickTaskPreset candidate{command.preset.model, command.preset.reasoningEffort};
    if (candidate.isAvailable(models, backend))
        return candidate;
    // The locally selected preset belongs to the local setting's backend, so it is tried only when
    // the phone asked for that same backend.
    if (backend == AppSettings::quickTaskCLIBackend()) {
        if (const std::optional<QuickTaskPreset> selected = AppSettings::selectedQuickTaskPreset();
            selected && selected->isAvailable(models, backend))
            return *selected;
    }
    throw Error(QStringLiteral("The requested Quick Task preset is not available on this computer."));
}

QFuture<QuickTaskSession> start(QuickTaskManager &manager, const LumoraQuickTaskCommand &command,
                                const QList<ScratchAttachment> &attachments)
{
    const QuickTaskCLIBackend backend = quickTaskCLIBackend(command.backend);
    try {
        // std::nullopt stands for the source context, because a phone's task has no window to
        // return to.
        return manager.startTask(command.prompt, std::nullopt, attachments, preset(command, backend), backend);
    } catch (...) {
        async::Promise<QuickTaskSession> promise;
        promise.fail(std::current_exception());
        return promise.future();
    }
}

} // namespace lumora::RemoteQuickTasks
