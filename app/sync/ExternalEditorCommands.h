// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/LumoraExternalEditorCommand.h"

#include <QFuture>

#include <functional>

namespace lumora {

struct SyncPass;

// Opens an editor for the terminal window in front for each of the phone's external-editor
// commands, and writes each back as accepted or rejected with what the phone is told.
class ExternalEditorCommands final {
public:
    using Runner = std::function<void(const LumoraExternalEditorCommand &)>;

    // Nothing is fetched while `runner` is empty; it must outlive the pass.
    static QFuture<void> handlePending(const SyncPass &pass, const Runner &runner);
};

} // namespace lumora
