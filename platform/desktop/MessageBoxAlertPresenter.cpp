// SPDX-License-Identifier: MIT
#include "platform/desktop/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace lumora {

namespace {

// The window manager draws the alert's message as the window's title, often in a larger
// font than the body, beside its own buttons; a box sized for its short body cut the title
// off. QMessageBox lays itself out anew on every show, so the width is a spacer in its grid.
void keepRoomForTitle(QMessageBox &box, const QString &title)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    constexpr int windowButtonsRoom = 160;
    const int width = QFontMetrics(titleFont).horizontalAdvance(title) + windowButtonsRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

int MessageBoxAlertPresenter::run(const Alert &alert)
{
    QMessageBox box(alert.style == Alert::Style::Informational ? QMessageBox::Information : QMessageBox::Warning,
                    alert.message, alert.message);
    box.setInformativeText(alert.informativeText);
    keepRoomForTitle(box, alert.message);
    QList<QAbstractButton *> buttons;
    if (alert.buttons.isEmpty()) {
        buttons.append(box.addButton(QMessageBox::Ok));
    } else {
        for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
            // The last of several buttons is the way out (Escape), the first the default.
            const auto role = i == 0
                ? QMessageBox::AcceptRole
                : (i == alert.buttons.size() - 1 ? QMessageBox::RejectRole : QMessageBox::ActionRole);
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
