// SPDX-License-Identifier: MIT
// Needs the X display and a window manager that publishes _NET_ACTIVE_WINDOW (scripts/test
// runs Xvfb with openbox); runs alone because it changes which window is active.
#include "platform/x11/FrontmostApplication.h"

#include <QProcess>
#include <QTest>

using namespace lumora;

class TestFrontmostApplication final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void activeTerminalIsFrontmost()
    {
        // The test is skipped rather than failed when no X server is set, since nothing here could
        // be observed.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no X display");
        QProcess terminal;
        // xterm running sleep 60 keeps a window open long enough for the window manager to make it
        // active.
        terminal.start(
            QStringLiteral("xterm"),
            {QStringLiteral("-T"), QStringLiteral("frontmost-test"), QStringLiteral("-e"), QStringLiteral("sleep 60")});
        QVERIFY(terminal.waitForStarted());
        const qint32 pid = qint32(terminal.processId());

        // Polls for up to 10 s because the window must first be mapped and focused; value_or lets
        // the comparison run while no application is known yet.
        QTRY_VERIFY_WITH_TIMEOUT(FrontmostApplication::current().value_or(FrontmostApplication{}).processId == pid,
                                 10000);
        QCOMPARE(FrontmostApplication::current()->identifier, QStringLiteral("XTerm"));

        // The terminal is killed and reaped so that no terminal stays active for later tests.
        terminal.kill();
        terminal.waitForFinished();
    }

    void noDisplayMeansNoFrontmostApplication_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("unset") << QByteArray();
        // A display number with no server behind it, as against no DISPLAY at all.
        QTest::newRow("no such display") << QByteArray(":987");
    }

    void noDisplayMeansNoFrontmostApplication()
    {
        QFETCH(QByteArray, display);
        const QByteArray saved = qgetenv("DISPLAY");
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        const auto application = FrontmostApplication::current();
        // DISPLAY is restored before the check, so a failing QVERIFY, which returns at once,
        // cannot leave it changed for later rows.
        qputenv("DISPLAY", saved);
        QVERIFY(!application.has_value());
    }
};

QTEST_GUILESS_MAIN(TestFrontmostApplication)
#include "tst_frontmostapplication.moc"
