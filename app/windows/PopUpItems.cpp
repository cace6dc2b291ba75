// SPDX-License-Identifier: MIT
#include "windows/PopUpItems.h"

#include <QWheelEvent>

namespace lumora {

PopUpButton::PopUpButton(QWidget *parent) : QComboBox(parent)
{
    // Strong focus comes from a click or Tab only, so the focus test in wheelEvent is met only
    // after the user has picked this button on purpose.
    setFocusPolicy(Qt::StrongFocus);
}

void PopUpButton::wheelEvent(QWheelEvent *event)
{
    // Ignoring the event lets Qt pass it to the parent widgets.
    if (hasFocus())
        QComboBox::wheelEvent(event);
    else
        event->ignore(); // the scroll area around it scrolls
}

} // namespace lumora

namespace lumora::PopUpItems {

void fill(QComboBox *popUp, const QList<QuickTaskPresetModelOption> &options)
{
    popUp->clear();
    for (const QuickTaskPresetModelOption &option : options)
        popUp->addItem(option.title, option.identifier);
}

void fillEfforts(QComboBox *popUp, const QStringList &efforts, bool markMediumDefault)
{
    popUp->clear();
    for (const QString &effort : efforts) {
        // The title gains the suffix but the item data stays the bare effort, so select and
        // selectedIdentifier still match "medium".
        const bool marked = markMediumDefault && effort == QStringLiteral("medium");
        popUp->addItem(marked ? effort + QStringLiteral(" default") : effort, effort);
    }
}

bool select(QComboBox *popUp, const QString &identifier)
{
    for (int i = 0; i < popUp->count(); ++i) {
        const QVariant data = popUp->itemData(i);
        // Only string data can match, so items added with no data are never selected by
        // identifier.
        if (data.typeId() == QMetaType::QString && data.toString() == identifier) {
            popUp->setCurrentIndex(i);
            return true;
        }
    }
    // With no match the index becomes -1, which leaves the box with no current item.
    popUp->setCurrentIndex(-1);
    return false;
}

std::optional<QString> selectedIdentifier(const QComboBox *popUp)
{
    const QVariant data = popUp->currentData();
    // An index of -1 or an item with no string data both give nullopt.
    if (popUp->currentIndex() < 0 || data.typeId() != QMetaType::QString)
        return std::nullopt;
    return data.toString();
}

} // namespace lumora::PopUpItems
