// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskModelCatalog.h"

#include <QComboBox>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// A pop-up button of a settings window. A plain combo box changes its choice under a turn of
// the mouse wheel that passes over it while the page scrolls, and so would change a setting
// behind the user's back: this one takes the wheel only while it has the keyboard focus, which
// it gets when the user clicks it or tabs to it (never from the wheel); otherwise the wheel
// goes on to the page around it.
class PopUpButton final : public QComboBox {
    Q_OBJECT
public:
    explicit PopUpButton(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

} // namespace lumora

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
