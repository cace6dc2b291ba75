// SPDX-License-Identifier: MIT
// The X11 pieces of typing into a terminal, against real programs on the test's display
// (Xvfb + openbox): xterm windows, xdotool's keys (XTest, as a keyboard), xclip and a second
// Qt program as other owners of the clipboard.
#include "platform/x11/PasteSelections.h"
#include "platform/x11/X11TerminalControl.h"
#include "terminals/SelectionReaders.h"
#include "terminals/TestTerminal.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace lumora;
using namespace lumora::test;

class TerminalControlTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_control = X11TerminalControl::open();
        QVERIFY2(m_control, "needs an X display (QT_QPA_PLATFORM=xcb)");
    }
    void cleanup() { m_control.reset(); }

    void raisesTheCapturedWindowAndTypesThePasteIntoIt()
    {
        QVERIFY(m_control->canSendKeys());
        TestTerminal target(TestTerminal::Kind::XTerm, QStringLiteral("control-target"));
        QTRY_VERIFY_WITH_TIMEOUT(m_control->focusedWindow(target.pid()).has_value(), 15000);
        const TerminalControl::WindowId window = *m_control->focusedWindow(target.pid());
        QCOMPARE(m_control->windowTitle(window), QStringLiteral("control-target"));
        QCOMPARE(m_control->frontmostApplication()->identifier, QStringLiteral("XTerm"));

        TestTerminal other(TestTerminal::Kind::XTerm, QStringLiteral("control-other"));
        QTRY_VERIFY_WITH_TIMEOUT(m_control->focusedWindow(other.pid()).has_value(), 15000);
        QVERIFY(!m_control->focusedWindow(target.pid()));

        m_control->raiseWindow(window);
        QTRY_COMPARE_WITH_TIMEOUT(m_control->focusedWindow(target.pid()), std::optional(window), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(target.isReady(), 15000);

        PasteSelections selections(QGuiApplication::clipboard());
        QVERIFY(selections.write(QStringLiteral("echo typed > typed.txt")));
        QSignalSpy fetches(m_control.get(), &TerminalControl::selectionContentsRequested);
        QVERIFY(m_control->sendKey(TerminalControl::Key::Paste));
        QTRY_VERIFY_WITH_TIMEOUT(fetches.count() > 0, 15000);
        QVERIFY(m_control->sameClient(fetches.first().at(0).value<quint32>(), window));
        QVERIFY(m_control->sendKey(TerminalControl::Key::Return));
        QFile typed(target.file(QStringLiteral("typed.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(typed.exists() && typed.size() > 0, 15000);
        QVERIFY(typed.open(QIODevice::ReadOnly));
        QCOMPARE(typed.readAll(), QByteArray("typed\n"));
        selections.restore();

        QVERIFY(m_control->isProcessRunning(target.pid()));
        const qint32 pid = target.pid();
        target.stop();
        QVERIFY(!m_control->isProcessRunning(pid));
    }

    void modifiersHeldFollowTheKeyboard_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("shift") << QStringLiteral("shift");
        QTest::newRow("control") << QStringLiteral("ctrl");
        QTest::newRow("alt") << QStringLiteral("alt");
        QTest::newRow("super") << QStringLiteral("super");
    }

    void modifiersHeldFollowTheKeyboard()
    {
        QFETCH(QString, key);
        QVERIFY(!m_control->modifiersHeld());
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), key}), 0);
        const bool held = m_control->modifiersHeld();
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), key}), 0);
        QVERIFY(held);
        QVERIFY(!m_control->modifiersHeld());
    }

    // Another program's clipboard with several formats comes back with the same formats and
    // bytes, as other programs read them.
    void snapshotKeepsEveryFormatOfAnotherProgram()
    {
        QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::changed);
        QProcess owner;
        owner.start(QStringLiteral(LUMORA_SELECTION_OWNER),
                    {QStringLiteral("text/plain=plain words"), QStringLiteral("text/html=<b>bold</b>"),
                     QStringLiteral("application/x-lumora-sample=\x01sample bytes"),
                     QStringLiteral("image/png=PNG sample")});
        QVERIFY(owner.waitForReadyRead(15000));
        QCOMPARE(owner.readAllStandardOutput(), QByteArray("owned\n"));
        // As in the running application, whose event loop has seen the other program take
        // the selections before anything is pasted.
        const auto changed = [&changes](QClipboard::Mode mode) {
            return std::any_of(changes.cbegin(), changes.cend(), [mode](const QVariantList &arguments) {
                return arguments.at(0).value<QClipboard::Mode>() == mode;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(changed(QClipboard::Clipboard) && changed(QClipboard::Selection), 15000);

        PasteSelections selections(QGuiApplication::clipboard());
        QVERIFY(selections.write(QStringLiteral("lent text")));
        for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection})
            QCOMPARE(readThroughX(mode), QByteArray("lent text"));
        QVERIFY(!selections.changedSinceWritten());
        selections.restore();

        owner.kill();
        owner.waitForFinished();
        for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            QCOMPARE(readThroughX(mode), QByteArray("plain words"));
            QCOMPARE(readThroughX(mode, QStringLiteral("text/html")), QByteArray("<b>bold</b>"));
            QCOMPARE(readThroughX(mode, QStringLiteral("application/x-lumora-sample")), QByteArray("\x01sample bytes"));
            QCOMPARE(readThroughX(mode, QStringLiteral("image/png")), QByteArray("PNG sample"));
            // Exactly the owner's image format: none of the empty ones Qt could offer besides.
            const QList<QByteArray> targets =
                readThroughX(mode, QStringLiteral("TARGETS")).value_or(QByteArray()).split('\n');
            QCOMPARE(std::count_if(targets.begin(), targets.end(),
                                   [](const QByteArray &t) { return t.startsWith("image/"); }),
                     1);
        }
    }

    // A selection that another program took after the write keeps its new owner; the other
    // one gets its old contents back.
    void selectionChangedSinceTheWriteIsLeftAlone_data()
    {
        QTest::addColumn<QClipboard::Mode>("changed");
        QTest::newRow("clipboard") << QClipboard::Clipboard;
        QTest::newRow("primary") << QClipboard::Selection;
    }

    void selectionChangedSinceTheWriteIsLeftAlone()
    {
        QFETCH(QClipboard::Mode, changed);
        const QClipboard::Mode kept = changed == QClipboard::Clipboard ? QClipboard::Selection : QClipboard::Clipboard;
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"), QClipboard::Clipboard);
        clipboard->setText(QStringLiteral("before"), QClipboard::Selection);

        PasteSelections selections(clipboard);
        QVERIFY(selections.write(QStringLiteral("lent text")));
        XclipOwner newer(changed, "newer copy");
        QTRY_VERIFY_WITH_TIMEOUT(selections.changedSinceWritten(changed), 15000);
        QVERIFY(!selections.changedSinceWritten(kept));
        QVERIFY(selections.changedSinceWritten());
        selections.restore();

        QCOMPARE(readThroughX(changed), QByteArray("newer copy"));
        QCOMPARE(readThroughX(kept), QByteArray("before"));
    }

    void emptySelectionsAreEmptyAgain()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            clipboard->setText(QStringLiteral("to be cleared"), mode);
            clipboard->clear(mode);
            QCOMPARE(readThroughX(mode), std::nullopt);
        }
        PasteSelections selections(clipboard);
        QVERIFY(selections.write(QStringLiteral("lent text")));
        QCOMPARE(readThroughX(QClipboard::Clipboard), QByteArray("lent text"));
        selections.restore();
        for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection})
            QCOMPARE(readThroughX(mode), std::nullopt);
    }

private:
    std::unique_ptr<X11TerminalControl> m_control;
};

QTEST_MAIN(TerminalControlTest)
#include "tst_terminalcontrol.moc"
