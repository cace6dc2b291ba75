// SPDX-License-Identifier: MIT
// Typing a submitted text into a captured terminal window, inside the recovery transaction,
// against real terminals on the test's display (Xvfb + openbox): xterm, xfce4-terminal and
// tmux inside xterm, with xdotool as the user's keyboard and other programs owning the
// clipboard. The races that no real program can be timed into (the focus moving between the
// paste and Return, a keyboard without the keys) are played on a desktop kept in memory.
#include "composer/RemoteTerminalDeliveryDriver.h"
#include "composer/RemoteTerminalSubmissionError.h"
#include "composer/RemoteTerminalTarget.h"
#include "lumora/PendingTerminalSubmissionFileIO.h"
#include "lumora/PendingTerminalSubmissionTransaction.h"
#include "platform/x11/FakeTerminalControl.h"
#include "platform/x11/X11TerminalControl.h"
#include "terminals/SelectionReaders.h"
#include "terminals/TestTerminal.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <algorithm>

using namespace lumora;
using namespace lumora::test;
using Case = RemoteTerminalSubmissionError::Case;

Q_DECLARE_METATYPE(lumora::test::TestTerminal::Kind)
Q_DECLARE_METATYPE(lumora::RemoteTerminalSubmissionError::Case)

namespace {

const QString deliveredCommand = QStringLiteral("echo delivered > delivered.txt");

QString messageOf(Case kind)
{
    return RemoteTerminalSubmissionError(kind).message();
}

void xdotool(const QStringList &arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// Holds a modifier key down as a user would, and lets go of it at the end of the test.
class HeldKey final {
public:
    explicit HeldKey(const QString &key) : m_key(key) { xdotool({QStringLiteral("keydown"), key}); }
    ~HeldKey() { release(); }
    void release()
    {
        if (!m_released)
            xdotool({QStringLiteral("keyup"), m_key});
        m_released = true;
    }

private:
    QString m_key;
    bool m_released = false;
};

} // namespace

class TerminalDeliveryTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void deliversIntoRealTerminals_data();
    void deliversIntoRealTerminals();
    void terminalGoneOrWindowUnreachable_data();
    void terminalGoneOrWindowUnreachable();
    void changesWhileTheUserHoldsAModifier_data();
    void changesWhileTheUserHoldsAModifier();
    void terminalThatNeverFetchesGetsNoReturn();
    void controlCharactersAreNeverPasted_data();
    void controlCharactersAreNeverPasted();
    void racesOnAKeptDesktop_data();
    void racesOnAKeptDesktop();
    void deliveryCutShortGivesTheClipboardBack();
    void copyMadeAfterThePasteIsKept();

private:
    // A terminal in front, ready for typing, captured as the editor would capture it.
    std::shared_ptr<RemoteTerminalTarget> captureWhenReady(TerminalControl &control, TestTerminal &terminal);
    // Runs the delivery inside the recovery transaction; the outcome's error message, or
    // nothing when it succeeded.
    std::optional<QString> deliver(TerminalControl &control, const QString &text,
                                   const std::shared_ptr<RemoteTerminalTarget> &target);
    // The record kept the complete text and why the delivery failed; the error told where.
    void verifyFailed(const std::optional<QString> &outcome, const QString &message, const QString &text);

    std::unique_ptr<X11TerminalControl> m_control;
    std::unique_ptr<QTemporaryDir> m_records;
    QUuid m_lastId;
};

void TerminalDeliveryTest::init()
{
    m_control = X11TerminalControl::open();
    QVERIFY2(m_control, "needs an X display (QT_QPA_PLATFORM=xcb)");
    m_records = std::make_unique<QTemporaryDir>();
}

void TerminalDeliveryTest::cleanup()
{
    m_control.reset();
    m_records.reset();
}

std::shared_ptr<RemoteTerminalTarget> TerminalDeliveryTest::captureWhenReady(TerminalControl &control,
                                                                             TestTerminal &terminal)
{
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(terminal.isReady(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(control.focusedWindow(terminal.pid()).has_value(), 20000);
        }();
    if (!control.focusedWindow(terminal.pid()))
        return nullptr;
    return RemoteTerminalTarget::capture(control, terminal.pid());
}

std::optional<QString> TerminalDeliveryTest::deliver(TerminalControl &control, const QString &text,
                                                     const std::shared_ptr<RemoteTerminalTarget> &target)
{
    RemoteTerminalDeliveryDriver driver(control, QGuiApplication::clipboard());
    PendingTerminalSubmissionTransaction transaction(m_records->path());
    m_lastId = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const PendingTerminalSubmission record{m_lastId,
                                           now,
                                           now,
                                           text,
                                           target->processIdentifier(),
                                           target->windowTitle(),
                                           PendingTerminalSubmission::State::Pending,
                                           {}};
    QFuture<void> delivery = transaction.perform(record, [&] { return driver.deliver(text, target); });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(delivery.isFinished(), 30000); }();
    if (!delivery.isFinished())
        return QStringLiteral("(still delivering)");
    try {
        delivery.waitForFinished();
    } catch (const Error &error) {
        return error.message();
    }
    return std::nullopt;
}

void TerminalDeliveryTest::verifyFailed(const std::optional<QString> &outcome, const QString &message,
                                        const QString &text)
{
    const QString path = PendingTerminalSubmissionFileIO::url(m_lastId, m_records->path());
    QCOMPARE(outcome.value_or(QStringLiteral("(delivered)")),
             message + QStringLiteral(" Lumora kept the complete text at ") + path + QStringLiteral("."));
    const PendingTerminalSubmission record = PendingTerminalSubmissionFileIO::read(m_lastId, m_records->path());
    QCOMPARE(record.state, PendingTerminalSubmission::State::Failed);
    QCOMPARE(record.text, text);
    QCOMPARE(record.lastError, message);
}

void TerminalDeliveryTest::deliversIntoRealTerminals_data()
{
    QTest::addColumn<TestTerminal::Kind>("kind");
    for (auto kind : {TestTerminal::Kind::XTerm, TestTerminal::Kind::Xfce, TestTerminal::Kind::TmuxInXTerm})
        QTest::newRow(qPrintable(TestTerminal::kindName(kind))) << kind;
}

// The window is behind another one when the text is submitted; it comes to the front, runs
// the command, and the clipboard is what it was. Of the 51 delivered records the 50 most
// recent stay.
void TerminalDeliveryTest::deliversIntoRealTerminals()
{
    QFETCH(TestTerminal::Kind, kind);
    QVERIFY2(TestTerminal::isInstalled(kind), "scripts/setup installs the terminals");
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-3);
    QList<QUuid> older;
    for (int i = 0; i < 50; ++i) {
        older.append(QUuid::createUuid());
        PendingTerminalSubmissionFileIO::write({older.last(),
                                                longAgo,
                                                longAgo.addSecs(i),
                                                QStringLiteral("old"),
                                                1,
                                                {},
                                                PendingTerminalSubmission::State::Delivered,
                                                {}},
                                               m_records->path());
    }
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));

    TestTerminal terminal(kind, QStringLiteral("delivery-target"));
    const auto target = captureWhenReady(*m_control, terminal);
    QVERIFY(target);
    TestTerminal inFront(TestTerminal::Kind::XTerm, QStringLiteral("delivery-in-front"));
    QTRY_VERIFY_WITH_TIMEOUT(m_control->focusedWindow(inFront.pid()).has_value(), 20000);

    QCOMPARE(deliver(*m_control, deliveredCommand, target), std::nullopt);

    QFile delivered(terminal.file(QStringLiteral("delivered.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(delivered.size() > 0, 20000);
    QVERIFY(delivered.open(QIODevice::ReadOnly));
    QCOMPARE(delivered.readAll(), QByteArray("delivered\n"));
    QVERIFY(target->isFocused());
    EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);

    const auto records = PendingTerminalSubmissionFileIO::loadAll(m_records->path());
    QCOMPARE(records.size(), 50);
    const auto ours =
        std::find_if(records.cbegin(), records.cend(), [this](const auto &r) { return r.id == m_lastId; });
    QVERIFY(ours != records.cend());
    QCOMPARE(ours->state, PendingTerminalSubmission::State::Delivered);
    QCOMPARE(ours->text, deliveredCommand);
    QCOMPARE(ours->terminalProcessIdentifier, terminal.pid());
    QCOMPARE(ours->terminalWindowTitle, target->windowTitle());
    QVERIFY(std::none_of(records.cbegin(), records.cend(), [&](const auto &r) { return r.id == older.first(); }));
}

void TerminalDeliveryTest::terminalGoneOrWindowUnreachable_data()
{
    QTest::addColumn<bool>("processExits");
    QTest::addColumn<QString>("message");
    QTest::newRow("terminal gone") << true << messageOf(Case::TerminalExited);
    // No window of the terminal has the focus once its only window is gone from the screen.
    QTest::newRow("window cannot get the focus")
        << false
        << RemoteTerminalSubmissionError::focusTimedOut(QStringLiteral("unreachable-target"), std::nullopt).message();
}

// Nothing is typed and the clipboard is not touched.
void TerminalDeliveryTest::terminalGoneOrWindowUnreachable()
{
    QFETCH(bool, processExits);
    QFETCH(QString, message);
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    TestTerminal terminal(TestTerminal::Kind::XTerm, QStringLiteral("unreachable-target"));
    const auto target = captureWhenReady(*m_control, terminal);
    QVERIFY(target);
    if (processExits) {
        terminal.stop();
    } else {
        // A withdrawn window: the window manager has nothing it could focus.
        xdotool({QStringLiteral("windowunmap"), QStringLiteral("--sync"), QString::number(target->window())});
    }
    const QString text = QStringLiteral("echo never > never.txt\nsecond line");
    verifyFailed(deliver(*m_control, text, target), message, text);
    QVERIFY(!QFile::exists(terminal.file(QStringLiteral("never.txt"))));
    EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

void TerminalDeliveryTest::changesWhileTheUserHoldsAModifier_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<Case>("kind");
    QTest::newRow("focus moves to another window") << QStringLiteral("focus") << Case::FocusChangedBeforePaste;
    QTest::newRow("another program copies") << QStringLiteral("copy") << Case::PasteboardChangedBeforePaste;
    QTest::newRow("the terminal is killed") << QStringLiteral("kill") << Case::TerminalExited;
    QTest::newRow("the key is never let go") << QString() << Case::ModifierKeysHeld;
}

// While Shift is held, the delivery waits with the text on the clipboard; what happens
// meanwhile decides whether it may paste.
void TerminalDeliveryTest::changesWhileTheUserHoldsAModifier()
{
    QFETCH(QString, change);
    QFETCH(Case, kind);
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    TestTerminal other(TestTerminal::Kind::XTerm, QStringLiteral("modifier-other"));
    QTRY_VERIFY_WITH_TIMEOUT(m_control->focusedWindow(other.pid()).has_value(), 20000);
    const TerminalControl::WindowId otherWindow = *m_control->focusedWindow(other.pid());
    TestTerminal terminal(TestTerminal::Kind::XTerm, QStringLiteral("modifier-target"));
    const auto target = captureWhenReady(*m_control, terminal);
    QVERIFY(target);

    HeldKey shift(QStringLiteral("shift"));
    const QString text = QStringLiteral("echo never > never.txt");
    std::optional<XclipOwner> newer;
    QTimer watcher; // plays the user: acts once the text is on the clipboard
    bool acted = false;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (acted || QGuiApplication::clipboard()->text(QClipboard::Clipboard) != text)
            return;
        acted = true;
        if (change == QLatin1String("focus")) {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(otherWindow)});
            shift.release();
        } else if (change == QLatin1String("kill")) {
            terminal.stop();
            shift.release();
        } else if (change == QLatin1String("copy")) {
            newer.emplace(QClipboard::Clipboard, "newer copy");
            QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), 15000);
            shift.release();
        }
    });
    watcher.start(10);
    const auto outcome = deliver(*m_control, text, target);
    QVERIFY(acted);
    shift.release();

    verifyFailed(outcome, messageOf(kind), text);
    QVERIFY(!QFile::exists(terminal.file(QStringLiteral("never.txt"))));
    if (change == QLatin1String("copy"))
        QCOMPARE(readThroughX(QClipboard::Clipboard), QByteArray("newer copy"));
    else
        EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

// An xterm whose Shift+Insert does nothing never fetches the text: Return is not pressed,
// so the command line is not run without it.
void TerminalDeliveryTest::terminalThatNeverFetchesGetsNoReturn()
{
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    TestTerminal terminal(
        TestTerminal::Kind::XTerm, QStringLiteral("never-fetches"),
        {QStringLiteral("-xrm"), QStringLiteral("XTerm*VT100.translations: #override Shift<Key>Insert: ignore()")});
    const auto target = captureWhenReady(*m_control, terminal);
    QVERIFY(target);
    const QString text = QStringLiteral("echo never > never.txt");
    verifyFailed(deliver(*m_control, text, target), messageOf(Case::PasteNotFetched), text);
    EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

void TerminalDeliveryTest::controlCharactersAreNeverPasted_data()
{
    QTest::addColumn<QString>("text");
    // In bash a Ctrl-C drops the line typed so far; Escape starts a key sequence; the others
    // are keys of their own (Ctrl-K kills the rest of the line, Ctrl-L clears the screen).
    QTest::newRow("Ctrl-C") << QStringLiteral("echo refused > refused.txt\x03");
    QTest::newRow("Escape") << QStringLiteral("echo refused > refused.txt\x1b[A");
    QTest::newRow("vertical tab") << QStringLiteral("echo refused > refused.txt\x0b");
    QTest::newRow("form feed") << QStringLiteral("echo refused\x0c > refused.txt");
    QTest::newRow("delete") << QStringLiteral("echo refused > refused.txt\x7f");
    QTest::newRow("C1 control") << QStringLiteral("echo refused > refused.txt\u009b");
}

// Refused before anything is touched: no key, the clipboard as it was, the whole text kept in
// the failed record.
void TerminalDeliveryTest::controlCharactersAreNeverPasted()
{
    QFETCH(QString, text);
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    TestTerminal terminal(TestTerminal::Kind::XTerm, QStringLiteral("control-target"));
    const auto target = captureWhenReady(*m_control, terminal);
    QVERIFY(target);
    verifyFailed(deliver(*m_control, text, target), messageOf(Case::ControlCharacters), text);
    QVERIFY(!QFile::exists(terminal.file(QStringLiteral("refused.txt"))));
    EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

void TerminalDeliveryTest::racesOnAKeptDesktop_data()
{
    QTest::addColumn<QString>("race");
    QTest::addColumn<Case>("kind");
    QTest::newRow("not trusted") << QStringLiteral("untrusted") << Case::AccessibilityNotTrusted;
    QTest::newRow("focus moves after the paste")
        << QStringLiteral("focus after paste") << Case::FocusChangedBeforeReturn;
    QTest::newRow("only a clipboard manager fetches") << QStringLiteral("manager fetch") << Case::PasteNotFetched;
    QTest::newRow("keyboard without the keys") << QStringLiteral("no keys") << Case::KeyEventCreationFailed;
}

// The real clipboard, a desktop kept in memory.
void TerminalDeliveryTest::racesOnAKeptDesktop()
{
    QFETCH(QString, race);
    QFETCH(Case, kind);
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    FakeTerminalControl desktop;
    const auto window = desktop.addWindow(4242, QStringLiteral("kept"));
    const auto elsewhere = desktop.addWindow(4343, QStringLiteral("elsewhere"));
    const auto manager = desktop.addWindow(4444, QStringLiteral("clipboard manager"));
    desktop.focused = window;
    const auto target = RemoteTerminalTarget::capture(desktop, 4242);
    desktop.trusted = race != QLatin1String("untrusted");
    desktop.keyboardHasKeys = race != QLatin1String("no keys");
    desktop.onKey = [&](TerminalControl::Key key) {
        if (key != TerminalControl::Key::Paste)
            return;
        if (race == QLatin1String("manager fetch")) {
            desktop.requestSelectionContents(manager);
            return;
        }
        desktop.requestSelectionContents(window);
        if (race == QLatin1String("focus after paste"))
            desktop.focused = elsewhere;
    };
    const QString text = QStringLiteral("the whole\ntext");
    verifyFailed(deliver(desktop, text, target), messageOf(kind), text);
    QVERIFY(!desktop.keys.contains(TerminalControl::Key::Return));
    EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

// The application goes away right after the paste key, before the terminal fetched the
// text: the delivery ends as cancelled, the record keeps the text, and the clipboard and the
// primary selection are given back.
void TerminalDeliveryTest::deliveryCutShortGivesTheClipboardBack()
{
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    FakeTerminalControl desktop;
    desktop.focused = desktop.addWindow(4242, QStringLiteral("kept"));
    const auto target = RemoteTerminalTarget::capture(desktop, 4242);
    auto driver = std::make_unique<RemoteTerminalDeliveryDriver>(desktop, QGuiApplication::clipboard());
    desktop.onKey = [&driver](TerminalControl::Key) { QTimer::singleShot(0, [&driver] { driver.reset(); }); };
    PendingTerminalSubmissionTransaction transaction(m_records->path());
    m_lastId = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString text = QStringLiteral("the whole\ntext");
    QFuture<void> delivery = transaction.perform(
        {m_lastId, now, now, text, 4242, QStringLiteral("kept"), PendingTerminalSubmission::State::Pending, {}},
        [&] { return driver->deliver(text, target); });
    QTRY_VERIFY_WITH_TIMEOUT(delivery.isFinished(), 30000);
    QVERIFY(!driver);
    QString outcome;
    try {
        delivery.waitForFinished();
    } catch (const Error &error) {
        outcome = error.message();
    }
    verifyFailed(outcome, QStringLiteral("The delivery was cancelled."), text);
    QCOMPARE(desktop.keys, QList<TerminalControl::Key>{TerminalControl::Key::Paste});
    EarlierClipboard::verifyBack(QClipboard::Clipboard);
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

// Another program copies while Return is on its way: the delivery succeeds, the newer copy
// stays on the clipboard, and only the untouched primary selection gets its old text back.
void TerminalDeliveryTest::copyMadeAfterThePasteIsKept()
{
    EarlierClipboard earlier(QStringLiteral(LUMORA_SELECTION_OWNER));
    FakeTerminalControl desktop;
    const auto window = desktop.addWindow(4242, QStringLiteral("kept"));
    desktop.focused = window;
    std::optional<XclipOwner> newer;
    desktop.onKey = [&](TerminalControl::Key key) {
        if (key == TerminalControl::Key::Paste)
            return desktop.requestSelectionContents(window);
        newer.emplace(QClipboard::Clipboard, "newer copy");
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), 15000);
    };
    QCOMPARE(deliver(desktop, QStringLiteral("make"), RemoteTerminalTarget::capture(desktop, 4242)), std::nullopt);
    QVERIFY(newer);
    QCOMPARE(readThroughX(QClipboard::Clipboard), QByteArray("newer copy"));
    EarlierClipboard::verifyBack(QClipboard::Selection);
}

QTEST_MAIN(TerminalDeliveryTest)
#include "tst_terminaldelivery.moc"
