// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

namespace lumora {

// One small button of a quick-task row in the status menu.
struct QuickTaskInlineAction {
    QString title;
    bool dismissesMenu = true; // close the menu before running the handler
    std::function<void()> handler;
};

} // namespace lumora
