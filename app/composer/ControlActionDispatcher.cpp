// SPDX-License-Identifier: MIT
#include "composer/ControlActionDispatcher.h"

namespace lumora {

namespace {
// Each handler forwards to its callback; an unset std::function is skipped, because calling an
// empty one would throw std::bad_function_call.
void call(const std::function<void()> &callback)
{
    if (callback)
        callback();
}
} // namespace

void ControlActionDispatcher::handleCancel() { call(onCancel); }
void ControlActionDispatcher::handleSubmit() { call(onSubmit); }
void ControlActionDispatcher::handlePresetChange() { call(onPresetChange); }
void ControlActionDispatcher::handleVoicePrompt() { call(onVoicePrompt); }

} // namespace lumora
