// SPDX-License-Identifier: MIT
#include "composer/MovableBackgroundView.h"
#include "composer/PanelDecorationView.h"
#include "composer/WindowMoveSpacerView.h"

#include <QDragEnterEvent>
#include <QApplication>
#include <QMimeData>
#include <QTest>

using namespace lumora;

namespace {

// Builds the drag payload for a row's content kind. "files" gives two local file URLs with a web
// URL between them, "web link" gives only the web URL, and any other kind gives plain text that
// merely looks like a path. The caller owns the returned object, which dropTarget wraps in a
// unique_ptr.
QMimeData *mimeData(const QString &kind)
{
    auto *data = new QMimeData;
    if (kind == "files")
        data->setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.org/"), QUrl::fromLocalFile("/tmp/b")});
    else if (kind == "web link")
        data->setUrls({QUrl("https://example.org/")});
    else
        data->setText(QStringLiteral("/tmp/a.txt"));
    return data;
}

// The colour a view paints at a point.
QColor colourAt(QWidget &view, const QPoint &point)
{
    // grab() renders the widget together with its children, so the sampled colour includes
    // whatever child views paint over it. The point is in the widget's own coordinates.
    return view.grab().toImage().pixelColor(point);
}

} // namespace

class ComposerViewsTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A drop is expected to succeed only in the first row: the callback must exist, it must answer
    // true, and the payload must hold local files. The other rows each break exactly one of these
    // conditions.
    void dropTarget_data()
    {
        QTest::addColumn<QString>("acceptance"); // "unset", "refuses", "accepts"
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("dropped");
        const QStringList files{"/tmp/a.txt", "/tmp/b"};
        QTest::newRow("files accepted") << "accepts"
                                        << "files" << true << files;
        QTest::newRow("no acceptance callback") << "unset"
                                                << "files" << false << QStringList{};
        QTest::newRow("controller not ready") << "refuses"
                                              << "files" << false << QStringList{};
        QTest::newRow("web links are no files") << "accepts"
                                                << "web link" << false << QStringList{};
        QTest::newRow("text is no file") << "accepts"
                                         << "text" << false << QStringList{};
    }

    // Sends the whole drag sequence (enter, move, drop) to the view, then checks what was
    // accepted, delivered and highlighted along the way.
    void dropTarget()
    {
        QFETCH(QString, acceptance);
        QFETCH(QString, content);
        QFETCH(bool, accepted);
        QFETCH(QStringList, dropped);

        MovableBackgroundView view(10);
        view.resize(200, 100);
        // For "unset" the callback stays empty, which must behave like a refusal. The lambda reads
        // `acceptance` by reference, and that variable outlives the view's use of it.
        if (acceptance != "unset")
            view.canAcceptFileDrop = [&] { return acceptance == "accepts"; };
        QList<bool> highlights;
        QStringList received;
        view.onDropTargetHighlighted = [&](bool on) { highlights << on; };
        // toLocalFile() turns a web URL into an empty string, so a view that passed the web URL on
        // would make `received` hold three entries instead of the two expected ones.
        view.onFileUrlsDropped = [&](const QList<QUrl> &urls) {
            for (const QUrl &url : urls)
                received << url.toLocalFile();
        };

        std::unique_ptr<QMimeData> data(mimeData(content));
        // Both drag positions, (50,50) and (60,50), lie inside the 200x100 view.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(view.isDropTargetHighlighted(), accepted);
        QDragMoveEvent move(QPoint(60, 50), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        QDropEvent drop(QPointF(60, 50), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &drop);

        // The drop itself must switch the highlight off, because no leave event is sent in this
        // test.
        QCOMPARE(drop.isAccepted(), accepted);
        QCOMPARE(received, dropped);
        // The highlight goes on once and off once, and only for a usable drag.
        QCOMPARE(highlights, (accepted ? QList<bool>{true, false} : QList<bool>{}));
        QVERIFY(!view.isDropTargetHighlighted());
    }

    // Sends the leave event twice, and the expected list records only one `false`. So the
    // highlight callback fires only when the state actually changes, not on every leave.
    void leavingClearsTheHighlight()
    {
        MovableBackgroundView view(10);
        view.canAcceptFileDrop = [] { return true; };
        QList<bool> highlights;
        view.onDropTargetHighlighted = [&](bool on) { highlights << on; };
        std::unique_ptr<QMimeData> data(mimeData("files"));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDragLeaveEvent leave;
        QApplication::sendEvent(&view, &leave);
        QApplication::sendEvent(&view, &leave);
        QCOMPARE(highlights, (QList<bool>{true, false}));
    }

    // Presses on the footer's spacer reach the background, which moves the panel.
    void spacerLetsPressesThrough()
    {
        MovableBackgroundView background(10);
        background.resize(300, 100);
        // The spacer is a child of the background, so it is deleted together with it.
        auto *spacer = new WindowMoveSpacerView(&background);
        spacer->setGeometry(50, 60, 100, 22);
        int interactions = 0;
        background.onBackgroundInteraction = [&] { ++interactions; };
        // The click is at (10,10) in spacer coordinates, which is (60,70) inside the background.
        QTest::mouseClick(spacer, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(interactions, 1);
        QCOMPARE(spacer->cursor().shape(), Qt::OpenHandCursor);
    }

    // The flag rows show precedence between the states. Drop emphasis wins over the recording
    // tint, and both emphasis and recording colour the ring even when the window is inactive.
    void decorationRing_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("emphasis");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("ring"); // dominant hue at the ring: "accent", "red", "plain"
        QTest::newRow("inactive") << false << false << false << "plain";
        QTest::newRow("active") << true << false << false << "accent";
        QTest::newRow("active recording") << true << false << true << "red";
        QTest::newRow("drop emphasis hides the recording ring") << true << true << true << "accent";
        QTest::newRow("inactive drop emphasis") << false << true << false << "accent";
        QTest::newRow("inactive recording tints the border") << false << false << true << "red";
    }

    void decorationRing()
    {
        QFETCH(bool, active);
        QFETCH(bool, emphasis);
        QFETCH(bool, recording);
        QFETCH(QString, ring);

        // A neutral grey window colour, where red equals blue, and a blue highlight of
        // (40,110,220), where blue exceeds red by 180, keep the three expected hues clearly apart.
        QWidget canvas;
        canvas.resize(200, 80);
        canvas.setAutoFillBackground(true);
        QPalette palette = canvas.palette();
        palette.setColor(QPalette::Window, QColor(240, 240, 240));
        palette.setColor(QPalette::Highlight, QColor(40, 110, 220));
        canvas.setPalette(palette);
        auto *decoration = new PanelDecorationView(&canvas);
        decoration->setGeometry(canvas.rect());
        decoration->setWindowActive(active);
        decoration->setShowsDropTargetEmphasis(emphasis);
        decoration->setShowsRecordingTint(recording);

        // (2,40) is two pixels in from the left edge, halfway down the 80-pixel-high decoration.
        const QColor colour = colourAt(canvas, QPoint(2, 40));
        // An accent ring needs blue to exceed red by more than 20, and a red ring needs the
        // reverse. A plain ring needs red and blue within 12 of each other, which the grey
        // background (difference 0) passes.
        if (ring == "accent")
            QVERIFY2(colour.blue() > colour.red() + 20, qPrintable(colour.name()));
        else if (ring == "red")
            QVERIFY2(colour.red() > colour.blue() + 20, qPrintable(colour.name()));
        else
            QVERIFY2(qAbs(colour.red() - colour.blue()) < 12, qPrintable(colour.name()));
    }
};

QTEST_MAIN(ComposerViewsTest)
#include "tst_composerviews.moc"
