// SPDX-License-Identifier: MIT
#pragma once

#include "shell/QuickTaskInlineAction.h"

#include <QList>
#include <QString>

namespace lumora {

// What a quick-task row shows: its title, its detail line and its inline buttons.
struct QuickTaskMenuItemConfiguration {
    QString title;
    QString detail;
    QList<QuickTaskInlineAction> actions;
};

} // namespace lumora
