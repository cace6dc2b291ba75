// SPDX-License-Identifier: MIT
#include "platform/desktop/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace lumora {

int MessageBoxAlertPresenter::run(const Alert &alert)
{
    QMessageBox box(alert.style == Alert::Style::Informational ? QMessageBox::Information : QMessageBox::Warning,
                    alert.message, alert.message);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton *> buttons;
    if (alert.buttons.isEmpty()) {
        buttons.append(box.addButton(QMessageBox::Ok));
    } else {
        for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
            // The last of several buttons is the way out (Escape), the first the default.
            const auto role = i == 0 ? QMessageBox::AcceptRole
                                     : (i == alert.buttons.size() - 1 ? QMessageBox::RejectRole
                                                                      : QMessageBox::ActionRole);
            buttons.append(box.addButton(alert.buttons.at(i), role));
        }
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    }
    if (alert.activateApplication) {
        box.show();
        box.raise();
        box.activateWindow();
    }
    box.exec();
    const int index = static_cast<int>(buttons.indexOf(box.clickedButton()));
    // Closing the box without a button counts as its last button (the way out).
    return index >= 0 ? index : static_cast<int>(buttons.size()) - 1;
}

} // namespace lumora
