// SPDX-License-Identifier: MIT
#include "platform/desktop/MessageBoxAlertPresenter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace lumora;

// Tests that the message box shown by MessageBoxAlertPresenter is wide enough for its title, with
// one row per title and body pair.
class AlertPresenterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void alertIsWideEnoughForItsTitle_data();
    void alertIsWideEnoughForItsTitle();
};

void AlertPresenterTest::alertIsWideEnoughForItsTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    // The detail is short, so the title alone has to set the width; the second row pairs a long
    // title with a one-letter body.
    QTest::newRow("quit question, one short line")
        << QStringLiteral("Quit Lumora?") << QStringLiteral("1 quick task will be stopped.");
    QTest::newRow("long title") << QStringLiteral("Failed to prepare app support data.") << QStringLiteral("x");
}

// The title stands in the window's title bar beside the window manager's buttons: the box
// must leave it room even when its body is short.
void AlertPresenterTest::alertIsWideEnoughForItsTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, detail);
    int shownWidth = 0;
    QFont bodyFont;
    QTimer poll;
    poll.setInterval(10);
    // The timer runs while the presenter's box is up. Ticks do nothing until a modal QMessageBox
    // is visible. Then the lambda records the box's width and font and closes it with done(0), so
    // run() returns and the check below can use them.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        shownWidth = box->width();
        bodyFont = box->font();
        box->done(0);
    });
    poll.start();
    MessageBoxAlertPresenter presenter;
    presenter.run(Alert{title, detail, {QStringLiteral("Quit"), QStringLiteral("Cancel")}, false});
    // The title is measured in a bold copy of the box's font and needs 100 px beyond that.
    // Example: a title 250 px wide passes only if the box is wider than 350 px.
    QFont titleFont = bodyFont;
    titleFont.setBold(true);
    QVERIFY2(shownWidth > QFontMetrics(titleFont).horizontalAdvance(title) + 100,
             qPrintable(QStringLiteral("box %1 px wide").arg(shownWidth)));
}

QTEST_MAIN(AlertPresenterTest)
#include "tst_alertpresenter.moc"
