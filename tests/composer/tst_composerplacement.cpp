// SPDX-License-Identifier: MIT
#include "composer/ComposerWindowPlacement.h"
#include "composer/ScratchWindowFrameStore.h"
#include "composer/ScreenSpace.h"
#include "composer/TerminalWindowLocator.h"
#include "lumora/UserDefaults.h"
#include "platform/x11/OnScreenWindowList.h"
#include "../support/TestHome.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace lumora;

using OptionalRect = std::optional<QRectF>;
// Registers std::optional<QRectF> as a metatype so it can serve as a QTest column and be read with
// QFETCH. An empty value stands for "no terminal" or "no screen".
Q_DECLARE_METATYPE(OptionalRect)

namespace {
// The origin is at the bottom-left, so minY is the bottom edge. The rows below compute against
// these edges, for example 1440 - 12 - 520 = 908 for the rightmost allowed x.
const QRectF desktop(0, 0, 1440, 875); // a visible frame, y-up
}

// Checks where composer windows are placed: the pure frame arithmetic, the stored scratch frame,
// conversion between Qt and y-up screen space, and how the terminal window is found.
class ComposerPlacementTest final : public QObject {
    Q_OBJECT
private:
    lumora::test::TestHome m_home;

private Q_SLOTS:
    // Entered once so that the stored frame written through UserDefaults lands in the test home.
    void initTestCase() { m_home.enter(); }

    void editorFrame_data()
    {
        QTest::addColumn<OptionalRect>("terminal");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("centred on the terminal, 20 above its bottom")
            << OptionalRect(QRectF(100, 100, 800, 600)) << QRectF(240, 120, 520, 120);
        QTest::newRow("terminal off the left edge: 12 inside")
            << OptionalRect(QRectF(-300, 100, 800, 600)) << QRectF(12, 120, 520, 120);
        QTest::newRow("terminal off the right edge")
            << OptionalRect(QRectF(1200, 100, 800, 600)) << QRectF(1440 - 12 - 520, 120, 520, 120);
        QTest::newRow("terminal at the bottom: 12 above the visible bottom")
            << OptionalRect(QRectF(100, -50, 800, 300)) << QRectF(240, 12, 520, 120);
        QTest::newRow("terminal at the top: 12 below the visible top")
            << OptionalRect(QRectF(100, 800, 800, 300)) << QRectF(240, 875 - 12 - 120, 520, 120);
        // Without a terminal the panel is centred on the visible frame, at (1440 - 520) / 2 = 460,
        // and sits 40 above its bottom.
        QTest::newRow("no terminal: centred, 40 above the bottom") << OptionalRect() << QRectF(460, 40, 520, 120);
    }

    void editorFrame()
    {
        QFETCH(OptionalRect, terminal);
        QFETCH(QRectF, expected);
        QCOMPARE(ComposerWindowPlacement::editorFrame(QSizeF(520, 120), terminal, desktop), expected);
    }

    void clampedScratchFrame_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<OptionalRect>("visible");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("inside stays") << QRectF(100, 100, 520, 120) << OptionalRect(desktop)
                                      << QRectF(100, 100, 520, 120);
        QTest::newRow("partly off comes back")
            << QRectF(1200, -40, 520, 120) << OptionalRect(desktop) << QRectF(920, 0, 520, 120);
        QTest::newRow("larger than the screen is cut")
            << QRectF(-10, 10, 2000, 1000) << OptionalRect(desktop) << QRectF(0, 0, 1440, 875);
        QTest::newRow("whole pixels") << QRectF(10.4, 20.6, 520, 120) << OptionalRect(desktop)
                                      << QRectF(10, 20, 521, 121);
        QTest::newRow("no screen: only whole pixels")
            << QRectF(-50.5, 3000, 520, 120) << OptionalRect() << QRectF(-51, 3000, 521, 120);
    }

    void clampedScratchFrame()
    {
        QFETCH(QRectF, frame);
        QFETCH(OptionalRect, visible);
        QFETCH(QRectF, expected);
        QCOMPARE(ComposerWindowPlacement::clampedScratchFrame(frame, visible), expected);
    }

    void cascadedScratchFrame_data()
    {
        QTest::addColumn<QList<QRectF>>("open");
        QTest::addColumn<QRectF>("expected");
        const QRectF start(300, 400, 520, 120);
        QTest::newRow("nothing open") << QList<QRectF>{} << start;
        // Every one of the eight offsets still covers an identical panel by 35 % or more
        // (the least, at (56, -56), by about 48 %), so one step per open panel is taken.
        QTest::newRow("identical panel open") << QList<QRectF>{start} << start.translated(14, -14);
        QTest::newRow("two identical panels open") << QList<QRectF>{start, start} << start.translated(28, -28);
        // The open panel spans x 700 to 1220 against 300 to 820, an overlap 120 wide across the
        // full height. That is 120 of 520, about 23 %, under 35 %, so the start frame stays.
        QTest::newRow("small overlap does not move it") << QList<QRectF>{start.translated(400, 0)} << start;
        // A small panel at the corner: the offsets are tried in their order, and up-left by
        // 28 is the first that covers less than 35 % of it.
        QTest::newRow("first free offset in order")
            << QList<QRectF>{QRectF(300, 400, 100, 40)} << start.translated(-28, 28);
    }

    void cascadedScratchFrame()
    {
        QFETCH(QList<QRectF>, open);
        QFETCH(QRectF, expected);
        // Every row starts from the same frame and the same desktop; only the list of open panels
        // changes.
        QCOMPARE(ComposerWindowPlacement::cascadedScratchFrame(QRectF(300, 400, 520, 120), desktop, open), expected);
    }

    void restoredFrame_data()
    {
        // Stored frames are strings of the form "{{x, y}, {w, h}}".
        QTest::addColumn<QString>("stored"); // "" nothing stored
        QTest::addColumn<OptionalRect>("visible");
        QTest::addColumn<OptionalRect>("expected");
        QTest::newRow("nothing stored") << "" << OptionalRect(desktop) << OptionalRect();
        QTest::newRow("not a rectangle") << "wide" << OptionalRect(desktop) << OptionalRect();
        // A stored frame with zero size is rejected like an unreadable one, so nothing is
        // restored.
        QTest::newRow("zero size") << "{{10, 10}, {0, 0}}" << OptionalRect(desktop) << OptionalRect();
        QTest::newRow("origin and width kept, height current")
            << "{{100, 200}, {600, 300}}" << OptionalRect(desktop) << OptionalRect(QRectF(100, 200, 600, 98));
        QTest::newRow("narrow width raised")
            << "{{100, 200}, {200, 98}}" << OptionalRect(desktop) << OptionalRect(QRectF(100, 200, 360, 98));
        QTest::newRow("wide width lowered")
            << "{{100, 200}, {1500, 98}}" << OptionalRect(desktop) << OptionalRect(QRectF(100, 200, 1100, 98));
        QTest::newRow("off screen comes inside")
            << "{{-80, 2000}, {520, 98}}" << OptionalRect(desktop) << OptionalRect(QRectF(0, 875 - 98, 520, 98));
        QTest::newRow("wider than a narrow screen ends at its right edge")
            << "{{50, 10}, {1100, 98}}" << OptionalRect(QRectF(0, 0, 1000, 700))
            << OptionalRect(QRectF(-100, 10, 1100, 98));
        QTest::newRow("no screen: saved origin")
            << "{{-80, 2000}, {520, 98}}" << OptionalRect() << OptionalRect(QRectF(-80, 2000, 520, 98));
    }

    void restoredFrame()
    {
        QFETCH(QString, stored);
        QFETCH(OptionalRect, visible);
        QFETCH(OptionalRect, expected);
        // restoredFrame reads the frame back from this same key, so the row's string, or its
        // absence, decides the result.
        auto &defaults = UserDefaults::standard();
        if (stored.isEmpty())
            defaults.remove(ScratchWindowFrameStore::settingsKey);
        else
            defaults.setValue(ScratchWindowFrameStore::settingsKey, stored);
        QCOMPARE(ScratchWindowFrameStore::restoredFrame(QRectF(5, 5, 520, 98), visible), expected);
    }

    void savedFrameReadsBack()
    {
        const QRectF frame(12.5, -40, 640, 98);
        // The saved string keeps the fraction, 12.5, so nothing is lost to whole pixels.
        ScratchWindowFrameStore::save(frame);
        QCOMPARE(*UserDefaults::standard().string(ScratchWindowFrameStore::settingsKey),
                 QStringLiteral("{{12.5, -40}, {640, 98}}"));
        // The current height of 98 equals the saved one, and 640 lies inside the allowed widths.
        // With no screen to clamp to, the round trip returns the frame unchanged.
        QCOMPARE(ScratchWindowFrameStore::restoredFrame(QRectF(0, 0, 1, 98), OptionalRect()), frame);
    }

    // Screen space has its origin at the primary screen's bottom-left corner, y upwards.
    void screenSpaceFlipsAtThePrimaryScreen()
    {
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        const QRectF qtRect(10, 20, 300, 100);
        const QRectF up = ScreenSpace::fromQt(qtRect);
        // QRect::bottom() is top + height - 1, hence the + 1. On a primary screen 1080 high, a Qt
        // rect reaching down to y 120 gets y = 1080 - 120 = 960.
        QCOMPARE(up, QRectF(10, primary.bottom() + 1 - 120, 300, 100));
        QCOMPARE(ScreenSpace::toQt(up), qtRect);

        QWidget window(nullptr, Qt::Tool);
        ScreenSpace::setFrame(&window, QRectF(50, 0, 200, 80)); // resting on the bottom edge
        // Resting on y = 0 puts the Qt top at the primary screen's height minus 80.
        QCOMPARE(window.geometry(), QRect(50, primary.bottom() + 1 - 80, 200, 80));
        QCOMPARE(ScreenSpace::frame(&window), QRectF(50, 0, 200, 80));
    }

    // The whole road on a real window: remembered frame or default spot, then the cascade.
    void positionScratchWindow()
    {
        // This uses the real primary screen, so every expected value below is derived from its
        // visible frame rather than from fixed numbers.
        const QRectF visible = ScreenSpace::visibleFrame(QGuiApplication::primaryScreen());
        // An empty window list, no frontmost application and no identifier accepted as a terminal
        // mean no terminal frame can be found.
        const TerminalWindowLocator noTerminal(
            std::make_shared<FakeOnScreenWindowList>(), [] { return std::optional<FrontmostApplication>(); },
            [](const QString &) { return false; });
        QWidget window(nullptr, Qt::Tool);
        window.resize(520, 98);

        // With nothing stored, the first placement falls to the default spot.
        UserDefaults::standard().remove(ScratchWindowFrameStore::settingsKey);
        ComposerWindowPlacement::positionScratchWindow(&window, {}, noTerminal);
        // The window is centred with qRound(midX - 260), half of the 520 width, and sits 40 above
        // the visible bottom.
        const QRectF defaultSpot(qRound(midX(visible) - 260), minY(visible) + 40, 520, 98);
        QCOMPARE(ScreenSpace::frame(&window), defaultSpot);
        // Passing the default spot as an already-open frame pushes the window one cascade step,
        // (14, -14).
        ComposerWindowPlacement::positionScratchWindow(&window, {defaultSpot}, noTerminal);
        QCOMPARE(ScreenSpace::frame(&window), defaultSpot.translated(14, -14));

        ScratchWindowFrameStore::save(QRectF(100, 200, 600, 300));
        // The saved 600 by 300 frame is restored with the window's current height of 98. Since a
        // panel is open at that very frame, one step gives (114, 186).
        ComposerWindowPlacement::positionScratchWindow(&window, {QRectF(100, 200, 600, 98)}, noTerminal);
        QCOMPARE(ScreenSpace::frame(&window), QRectF(114, 186, 600, 98));

        // An editor composer ignores the remembered quick-task frame.
        ComposerWindowPlacement::position(&window, ComposerRequest{}, noTerminal);
        // The window is still 600 wide from the previous placement, so centring subtracts 300.
        QCOMPARE(ScreenSpace::frame(&window), QRectF(qRound(midX(visible) - 300), minY(visible) + 40, 600, 98));
    }

    // Once a composer is shown it is the frontmost window; placing it again must still find
    // the terminal that was frontmost before.
    void ownWindowFrontmostKeepsThePreviousTerminal()
    {
        // A single ordinary window, owned by process 200.
        auto windows = std::make_shared<FakeOnScreenWindowList>(
            QList<OnScreenWindow>{{200, OnScreenWindow::normalLayer, QRect(500, 50, 300, 200)}});
        // The locator's lambda captures this variable by reference, so each assignment below
        // changes what bestFrame sees.
        std::optional<FrontmostApplication> frontmost = FrontmostApplication{QStringLiteral("kitty"), 200};
        TerminalWindowLocator locator(
            windows, [&] { return frontmost; }, [](const QString &identifier) { return identifier == "kitty"; });
        const OptionalRect expected = ScreenSpace::fromNative(QRect(500, 50, 300, 200));
        QCOMPARE(locator.bestFrame(std::nullopt), expected);
        // With this test process frontmost, the frame of the terminal found in the previous call
        // is still returned.
        frontmost = FrontmostApplication{QStringLiteral("zq.lumora"), qint32(QCoreApplication::applicationPid())};
        QCOMPARE(locator.bestFrame(std::nullopt), expected);
        frontmost = FrontmostApplication{QStringLiteral("Firefox"), 300};
        // A frontmost application the predicate does not accept as a terminal yields no frame.
        QCOMPARE(locator.bestFrame(std::nullopt), OptionalRect());
    }

    void terminalWindowLocator_data()
    {
        QTest::addColumn<QString>("requestSource"); // "" no request
        QTest::addColumn<QString>("frontmost");
        QTest::addColumn<OptionalRect>("expected"); // in X root coordinates
        QTest::newRow("the request's terminal window") << "XTerm"
                                                       << "Firefox" << OptionalRect(QRectF(10, 10, 400, 300));
        QTest::newRow("another application's request, terminal frontmost")
            << "Firefox"
            << "kitty" << OptionalRect(QRectF(500, 50, 300, 200));
        QTest::newRow("no request, terminal frontmost") << ""
                                                        << "kitty" << OptionalRect(QRectF(500, 50, 300, 200));
        QTest::newRow("terminal process without an ordinary window falls back")
            << "XTerm-no-window"
            << "kitty" << OptionalRect(QRectF(500, 50, 300, 200));
        QTest::newRow("neither") << "Firefox"
                                 << "Firefox" << OptionalRect();
    }

    void terminalWindowLocator()
    {
        QFETCH(QString, requestSource);
        QFETCH(QString, frontmost);
        QFETCH(OptionalRect, expected);

        // Front to back: an overlay of the xterm process above its window, the kitty window.
        auto windows = std::make_shared<FakeOnScreenWindowList>(QList<OnScreenWindow>{
            {100, 3, QRect(0, 0, 50, 50)},
            {100, OnScreenWindow::normalLayer, QRect(10, 10, 400, 300)},
            {200, OnScreenWindow::normalLayer, QRect(500, 50, 300, 200)},
            {std::nullopt, OnScreenWindow::normalLayer, QRect(0, 0, 900, 900)},
            {300, 3, QRect(0, 0, 900, 900)},
        });
        // QHash::value returns 0 for a missing key. This is never reached for the empty source,
        // because no request is built then.
        const QHash<QString, qint32> pids{{"XTerm", 100}, {"kitty", 200}, {"Firefox", 400}, {"XTerm-no-window", 300}};
        TerminalWindowLocator locator(
            windows,
            [&] {
            return std::optional(FrontmostApplication{frontmost, pids.value(frontmost)});
            },
            [](const QString &identifier) { return identifier.startsWith("XTerm") || identifier == "kitty"; });

        std::optional<ComposerRequest> request;
        // An empty source leaves the request unset, which tests the frontmost-application path
        // alone.
        if (!requestSource.isEmpty()) {
            request = ComposerRequest{};
            request->sourceApplicationBundleIdentifier = requestSource;
            request->sourceApplicationPID = pids.value(requestSource);
        }
        const OptionalRect found = locator.bestFrame(request);
        QCOMPARE(found.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(*found, ScreenSpace::fromNative(expected->toRect()));
    }
};

QTEST_MAIN(ComposerPlacementTest)
#include "tst_composerplacement.moc"
