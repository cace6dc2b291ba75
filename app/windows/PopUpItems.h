// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskModelCatalog.h"

#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;

// Pop-up buttons whose items carry an identifier (a model or an effort) beside their title.
namespace lumora::PopUpItems {

// One item per option: its title, its identifier as the item's data.
void fill(QComboBox *popUp, const QList<QuickTaskPresetModelOption> &options);
// One item per effort; with markMediumDefault "medium" is titled "medium default".
void fillEfforts(QComboBox *popUp, const QStringList &efforts, bool markMediumDefault);
// Selects the first item whose identifier is the text; with none, selects no item.
bool select(QComboBox *popUp, const QString &identifier);
// The selected item's identifier; nothing without a selection or an identifier.
std::optional<QString> selectedIdentifier(const QComboBox *popUp);

} // namespace lumora::PopUpItems
