// SPDX-License-Identifier: MIT
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"
#include "composer/ComposerWindowPlacement.h"
#include "composer/ScreenSpace.h"
#include "composer/TerminalWindowLocator.h"
#include "platform/x11/OnScreenWindowList.h"
#include "platform/x11/X11OnScreenWindowList.h"
#include "../support/TestHome.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumora;

namespace {
// Records every submitted text and counts cancellations, so a test can tell which decision the
// panel reported and how often.
class RecordingDelegate final : public QObject, public ComposerPanelControllerDelegate {
public:
    QStringList submitted;
    int cancels = 0;
    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &text,
                                          const QList<ScratchAttachment> &, const std::optional<QuickTaskPreset> &,
                                          const std::optional<ComposerRequest> &) override
    {
        submitted << text;
    }
    QFuture<void> submitRemoteTerminalText(const QString &, ComposerPanelController *, const ComposerRequest &) override
    {
        // A default-constructed future; none of the tests here submit remote terminal text.
        return {};
    }
    void composerPanelControllerDidCancel(ComposerPanelController *, const std::optional<ComposerRequest> &) override
    {
        ++cancels;
    }
};

void xdotool(const QStringList &arguments)
{
    // A failing QCOMPARE returns only from this helper. The test is marked failed, but the caller
    // keeps running.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}
} // namespace

// Under Xvfb with openbox: a real xterm, the window manager's client list, and a composer
// placed next to the terminal that stays anchored while it grows.
class ComposerWindowsTest final : public QObject {
    Q_OBJECT
private:
    lumora::test::TestHome m_home;
    QProcess m_xterm;
    std::shared_ptr<OnScreenWindowList> m_windows;

    // Finds the listed window whose process id equals the xterm's. This stays nullopt until the
    // window manager lists the window, which is why callers poll it.
    std::optional<OnScreenWindow> xtermWindow() const
    {
        for (const OnScreenWindow &window : m_windows->windows()) {
            if (window.processId == qint32(m_xterm.processId()))
                return window;
        }
        return std::nullopt;
    }

    TerminalWindowLocator locator() const
    {
        // The frontmost application is always reported as none, and only the identifier "XTerm"
        // counts as a terminal. That identifier matches the one set in requestFromXterm.
        return TerminalWindowLocator(
            m_windows, [] { return std::optional<FrontmostApplication>(); },
            [](const QString &identifier) { return identifier == QStringLiteral("XTerm"); });
    }

    ComposerRequest requestFromXterm() const
    {
        ComposerRequest request;
        // Each call makes a new id, so two requests from this helper are never the same request.
        request.id = QUuid::createUuid();
        request.sourceApplicationBundleIdentifier = QStringLiteral("XTerm");
        request.sourceApplicationPID = qint32(m_xterm.processId());
        return request;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home.enter();
        // The X connection must open before create(), which reads the window list from it.
        QVERIFY2(X11OnScreenWindowList::open(), "needs an X display");
        m_windows = OnScreenWindowList::create();
        // Starts a 90x30-character xterm at (120,100) with a fixed title, so xdotool can find it
        // by name later.
        m_xterm.start(QStringLiteral("xterm"), {"-geometry", "90x30+120+100", "-T", "composer-test"});
        QVERIFY(m_xterm.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(xtermWindow().has_value(), 10000);
    }

    void cleanupTestCase()
    {
        // waitForFinished reaps the killed xterm before the test case ends.
        m_xterm.kill();
        m_xterm.waitForFinished();
    }

    void windowListFollowsTheTerminal()
    {
        const OnScreenWindow window = *xtermWindow();
        QCOMPARE(window.layer, OnScreenWindow::normalLayer);
        QVERIFY2(window.bounds.width() > 300 && window.bounds.height() > 200, "90x30 characters");

        // The exit code is not checked here, because the QTRY below polls for the window's new
        // position anyway.
        QProcess::execute(QStringLiteral("xdotool"),
                          {"search", "--name", "^composer-test$", "windowmove", "%@", "300", "250"});
        QTRY_VERIFY(xtermWindow() && xtermWindow()->bounds.topLeft() != window.bounds.topLeft());
        QCOMPARE(xtermWindow()->bounds.size(), window.bounds.size());
    }

    void editorComposerSitsOnItsTerminalAndGrowsUpwards()
    {
        QTRY_VERIFY(xtermWindow());
        const QRectF terminal = ScreenSpace::fromNative(xtermWindow()->bounds);
        QCOMPARE(locator().bestFrame(requestFromXterm()), std::optional(terminal));

        ComposerPanelController controller(requestFromXterm(), QString(), {}, std::nullopt);
        ComposerPanel *panel = controller.window();
        // position() runs once before showWindow and again after it, and only then is the panel's
        // frame checked.
        ComposerWindowPlacement::position(panel, controller.request(), locator());
        controller.showWindow();
        ComposerWindowPlacement::position(panel, controller.request(), locator());
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        controller.completeInitialPlacement();

        const QRectF placed = ScreenSpace::frame(panel);
        // The panel starts 70 high, centred on the terminal with its left edge rounded. For
        // example, a terminal midX of 400 and a panel width of 250 give a left edge of
        // qRound(275), which is 275, and a midX of 400. The top edge sits 20 below the terminal's.
        QCOMPARE(placed.height(), 70.0);
        QCOMPARE(midX(placed), qRound(midX(terminal) - placed.width() / 2) + placed.width() / 2);
        QCOMPARE(minY(placed), minY(terminal) + 20);

        // The window manager sees the same frame that the panel reports.
        QProcess query;
        // `--shell` prints lines such as WIDTH=...; the check confirms the window manager's width
        // matches the panel's.
        query.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", QString::number(panel->winId())});
        QVERIFY(query.waitForFinished());
        const QString geometry = QString::fromUtf8(query.readAllStandardOutput());
        QVERIFY2(geometry.contains(QStringLiteral("WIDTH=%1").arg(panel->width())), qPrintable(geometry));

        // Typing a line and four Returns gives five lines of text, which must make the panel
        // taller than its initial 70.
        QTest::keyClicks(controller.textView(), QStringLiteral("first line"));
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(controller.textView(), Qt::Key_Return);
        QTRY_VERIFY(ScreenSpace::frame(panel).height() > 70);
        QTest::qWait(100); // let the window manager's answer arrive
        // As the panel grows, its minY and minX must stay where the first placement put them.
        QCOMPARE(minY(ScreenSpace::frame(panel)), minY(placed));
        QCOMPARE(minX(ScreenSpace::frame(panel)), minX(placed));

        // Marks the close as programmatic. realKeysDecide shows that such a close adds no
        // cancellation.
        controller.setProgrammaticClose(true);
        controller.close();
    }

    // Real key presses through the X server reach the focused panel: typing goes into the
    // text, Ctrl+V pastes the clipboard's text, Ctrl+Return submits, Escape cancels.
    void realKeysDecide()
    {
        RecordingDelegate delegate;
        ComposerPanelController controller(requestFromXterm(), QString(), {}, std::nullopt);
        controller.setComposerDelegate(&delegate);
        ComposerWindowPlacement::position(controller.window(), controller.request(), locator());
        controller.showWindow();
        // xdotool types into whichever window has focus, so the panel must be active first.
        QVERIFY(QTest::qWaitForWindowActive(controller.window()));

        xdotool({"type", "--delay", "20", "ship it"});
        QTRY_COMPARE(controller.text(), QStringLiteral("ship it"));
        QProcess clipboard;
        // xclip reads its standard input into the clipboard selection; closing the write channel
        // ends that input.
        clipboard.start(QStringLiteral("xclip"), {"-selection", "clipboard"});
        QVERIFY(clipboard.waitForStarted());
        clipboard.write(" today");
        clipboard.closeWriteChannel();
        QVERIFY(clipboard.waitForFinished());
        xdotool({"key", "ctrl+v"});
        // The pasted " today" keeps its leading space and is appended at the cursor after "ship
        // it".
        QTRY_COMPARE(controller.text(), QStringLiteral("ship it today"));
        xdotool({"key", "ctrl+Return"});
        QTRY_COMPARE(delegate.submitted, QStringList{QStringLiteral("ship it today")});
        xdotool({"key", "Escape"});
        QTRY_COMPARE(delegate.cancels, 1);
        // Submitting with Ctrl+Return and cancelling with Escape both leave the typed text in
        // place.
        QCOMPARE(controller.text(), QStringLiteral("ship it today"));

        controller.setProgrammaticClose(true);
        controller.close();
        QCOMPARE(delegate.cancels, 1);
    }
};

QTEST_MAIN(ComposerWindowsTest)
#include "tst_composerwindows.moc"
