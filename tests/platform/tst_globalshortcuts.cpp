// SPDX-License-Identifier: MIT
#include "lumora/UserDefaults.h"
#include "platform/hotkeys/FakeHotkeyBackend.h"
#include "platform/hotkeys/GlobalShortcutRegistry.h"
#include "platform/hotkeys/ShortcutStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

namespace {

const QKeyCombination ctrlR(Qt::ControlModifier, Qt::Key_R);
// Pairs the raw setting name with Ctrl+R, which is the combination a reset brings back.
const ShortcutName name{QStringLiteral("testShortcut"), ctrlR};

// Turns words such as "ctrl+numlock" into an X modifier state; unknown words such as "-" add
// nothing, so "-" means no modifiers.
quint16 stateFor(const QString &modifiers)
{
    quint16 state = 0;
    for (const QString &part : modifiers.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("ctrl"))
            state |= HotkeyKeyTracker::controlMask;
        else if (part == QLatin1String("shift"))
            state |= HotkeyKeyTracker::shiftMask;
        else if (part == QLatin1String("numlock"))
            state |= HotkeyKeyTracker::numLockMask;
        else if (part == QLatin1String("capslock"))
            state |= HotkeyKeyTracker::lockMask;
    }
    return state;
}

Qt::Key keyFor(const QString &text)
{
    // Control is mapped by hand; every other word goes through QKeySequence, and the first key it
    // parses is taken.
    if (text == QLatin1String("Control"))
        return Qt::Key_Control;
    return Qt::Key(QKeySequence::fromString(text)[0].key());
}

// Plays "press R ctrl 1, release R 2, flush" into the fake: press <key> <modifiers|-> <time>,
// release <key> <time>, flush.
void play(FakeHotkeyBackend &backend, const QString &script)
{
    // Steps are separated by commas, and simplified() collapses runs of spaces so words split on
    // single spaces; any step that is neither press nor release is taken as flush.
    for (const QString &step : script.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = step.simplified().split(QLatin1Char(' '));
        if (words[0] == QLatin1String("press"))
            backend.press(FakeHotkeyBackend::keycode(keyFor(words[1])), stateFor(words[2]), words[3].toUInt());
        else if (words[0] == QLatin1String("release"))
            backend.release(FakeHotkeyBackend::keycode(keyFor(words[1])), words[2].toUInt());
        else
            backend.flush();
    }
}

} // namespace

class GlobalShortcutsTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keystrokesBecomeOneDownAndOneUp_data();
    void keystrokesBecomeOneDownAndOneUp();
    void recordedCombinationIsGrabbedAgain();
    void refusedCombinationsReportTheirState();
    void unregisteredShortcutNoLongerRuns();
    void grabMovedWhileHeldStillEndsOnRelease();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<FakeHotkeyBackend> m_backend;
    std::unique_ptr<GlobalShortcutRegistry> m_registry;
    QStringList m_reports;
};

void GlobalShortcutsTest::init()
{
    // The temporary directory lives as long as the test object, so the file left by the previous
    // test is removed and every test starts from the default shortcut.
    QFile::remove(m_dir.filePath(QStringLiteral("defaults.json")));
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.json")));
    m_backend = std::make_unique<FakeHotkeyBackend>();
    // The registry holds the backend and the defaults by reference, so both must be built first.
    m_registry = std::make_unique<GlobalShortcutRegistry>(*m_backend, *m_defaults);
    m_reports.clear();
    // The down and up callbacks log to m_reports, which each test compares with the order it
    // expects.
    m_registry->registerShortcut(
        name, [this] { m_reports << QStringLiteral("down"); }, [this] { m_reports << QStringLiteral("up"); });
}

void GlobalShortcutsTest::cleanup()
{
    // The registry goes before the backend it refers to; m_defaults is replaced in the next init.
    m_registry.reset();
    m_backend.reset();
}

// Each row plays a script into the fake backend and expects the joined callback log; an empty
// string means the shortcut never fired.
void GlobalShortcutsTest::keystrokesBecomeOneDownAndOneUp_data()
{
    QTest::addColumn<bool>("detectableAutoRepeat");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("reports");

    QTest::newRow("tap") << true << "press R ctrl 1, release R 2"
                         << "down up";
    QTest::newRow("release after the modifiers went up") << true << "press R ctrl 1, release Control 2, release R 3"
                                                         << "down up";
    // Autorepeat sends more presses with no releases in between, and these must not give a second
    // down.
    QTest::newRow("held: repeated presses")
        << true << "press R ctrl 1, press R ctrl 660, press R ctrl 700, release R 1500"
        << "down up";
    // NumLock and CapsLock are lock states, not modifiers, so they must not stop a match.
    QTest::newRow("numlock on") << true << "press R ctrl+numlock 1, release R 2"
                                << "down up";
    QTest::newRow("numlock and capslock on") << true << "press R ctrl+numlock+capslock 1, release R 2"
                                             << "down up";
    // Shift is an extra real modifier, so Ctrl+Shift+R must not match Ctrl+R.
    QTest::newRow("extra modifier") << true << "press R ctrl+shift 1, release R 2"
                                    << "";
    QTest::newRow("modifier missing") << true << "press R - 1, release R 2"
                                      << "";
    QTest::newRow("other key") << true << "press T ctrl 1, release T 2"
                               << "";
    QTest::newRow("release of a key never pressed") << true << "release R 2"
                                                    << "";
    QTest::newRow("two taps") << true << "press R ctrl 1, release R 2, press R ctrl 3, release R 4"
                              << "down up down up";
    // Without detectable autorepeat each repeat shows as a release and a press with the same time;
    // the pairs at 660 and 700 join into one hold, and only the release at 900, confirmed by
    // flush, ends it.
    QTest::newRow("held without detectable autorepeat")
        << false
        << "press R ctrl 1, release R 660, press R ctrl 660, release R 700, press R ctrl 700, release R 900, flush"
        << "down up";
    QTest::newRow("two taps without detectable autorepeat")
        << false << "press R ctrl 1, release R 2, press R ctrl 3, release R 4, flush"
        << "down up down up";
    // A release is held back to see whether a press with the same time follows, so without a flush
    // only down is reported.
    QTest::newRow("release held back until flushed") << false << "press R ctrl 1, release R 2"
                                                     << "down";
}

void GlobalShortcutsTest::keystrokesBecomeOneDownAndOneUp()
{
    QFETCH(bool, detectableAutoRepeat);
    QFETCH(QString, events);
    QFETCH(QString, reports);
    // Must be set before playing, since it decides how releases are treated.
    m_backend->setDetectableAutoRepeat(detectableAutoRepeat);
    play(*m_backend, events);
    QCOMPARE(m_reports.join(QLatin1Char(' ')), reports);
}

void GlobalShortcutsTest::recordedCombinationIsGrabbedAgain()
{
    const QKeyCombination ctrlShiftK(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K);
    // Registering grabbed the default Ctrl+R.
    QCOMPARE(m_registry->state(name.rawName), GlobalShortcutRegistry::State::Active);
    QVERIFY(m_backend->isGrabbed(ctrlR));

    // Writing the setting through a ShortcutStore on the same defaults is enough: the registry
    // lets go of Ctrl+R and grabs the new combination.
    ShortcutStore(*m_defaults).setShortcut(name, ctrlShiftK);
    QVERIFY(!m_backend->isGrabbed(ctrlR));
    QVERIFY(m_backend->isGrabbed(ctrlShiftK));
    m_backend->tap(ctrlShiftK, 10);
    QCOMPARE(m_reports, QStringList({QStringLiteral("down"), QStringLiteral("up")}));

    // Clearing the combination leaves the shortcut in NoShortcut with nothing grabbed; reset then
    // brings back the default and its grab.
    ShortcutStore(*m_defaults).setShortcut(name, std::nullopt);
    QCOMPARE(m_registry->state(name.rawName), GlobalShortcutRegistry::State::NoShortcut);
    QVERIFY(!m_backend->isGrabbed(ctrlShiftK));

    ShortcutStore(*m_defaults).reset(name);
    QCOMPARE(m_registry->state(name.rawName), GlobalShortcutRegistry::State::Active);
    QVERIFY(m_backend->isGrabbed(ctrlR));
}

void GlobalShortcutsTest::refusedCombinationsReportTheirState()
{
    QSignalSpy changes(m_registry.get(), &GlobalShortcutRegistry::stateChanged);
    const QKeyCombination ctrlShiftJ(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_J);
    // The fake refuses the grab as if another client held it, so the state becomes InUse and
    // stateChanged carries that state as its second argument.
    m_backend->setInUseByOthers(ctrlShiftJ, true);
    ShortcutStore(*m_defaults).setShortcut(name, ctrlShiftJ);
    QCOMPARE(m_registry->state(name.rawName), GlobalShortcutRegistry::State::InUse);
    QCOMPARE(changes.last().at(1).value<GlobalShortcutRegistry::State>(), GlobalShortcutRegistry::State::InUse);
    // A combination that could not be grabbed must not run the shortcut.
    m_backend->tap(ctrlShiftJ, 10);
    QVERIFY(m_reports.isEmpty());

    // The server switches virtual terminals on Ctrl+Alt+F1..F12 before any grab sees them.
    ShortcutStore(*m_defaults).setShortcut(name, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F2));
    QCOMPARE(m_registry->state(name.rawName), GlobalShortcutRegistry::State::Unsupported);
}

void GlobalShortcutsTest::unregisteredShortcutNoLongerRuns()
{
    m_registry->unregisterShortcut(name.rawName);
    QCOMPARE(m_registry->state(name.rawName), GlobalShortcutRegistry::State::NotRegistered);
    QVERIFY(!m_backend->isGrabbed(ctrlR));
    // This tap comes after unregistering, so nothing may be reported.
    m_backend->tap(ctrlR, 10);
    // A later change of the setting does not bring it back.
    ShortcutStore(*m_defaults).setShortcut(name, ctrlR);
    m_backend->tap(ctrlR, 20);
    QVERIFY(m_reports.isEmpty());
}

void GlobalShortcutsTest::grabMovedWhileHeldStillEndsOnRelease()
{
    // A keyboard mapping change (or XKB's "new keyboard" when input switches devices) makes
    // the backend grab again while the shortcut is down; the release must still end it.
    HotkeyKeyTracker tracker;
    // Drives HotkeyKeyTracker directly, with no registry or backend.
    QStringList reports;
    tracker.onKeyDown = [&](quint32) { reports << QStringLiteral("down"); };
    tracker.onKeyUp = [&](quint32) { reports << QStringLiteral("up"); };
    // Grab 7 on keycode 45 with Control.
    tracker.addGrab(7, 45, HotkeyKeyTracker::controlMask);
    tracker.press(45, HotkeyKeyTracker::controlMask, 1);
    // Adding the same grab again while the key is down must not end or restart the hold.
    tracker.addGrab(7, 45, HotkeyKeyTracker::controlMask);
    tracker.press(45, HotkeyKeyTracker::controlMask, 500); // a repeat, not a second keystroke
    // Grab 7 now sits on keycode 99, yet the hold that began on 45 must still end when 45 is
    // released.
    tracker.addGrab(7, 99, HotkeyKeyTracker::controlMask); // the key moved elsewhere
    tracker.release(45, 900);
    QCOMPARE(reports, (QStringList{QStringLiteral("down"), QStringLiteral("up")}));
    // The moved grab works: a tap on 99 adds another down and up, four reports in all.
    tracker.press(99, HotkeyKeyTracker::controlMask, 1000);
    tracker.release(99, 1001);
    QCOMPARE(reports.size(), 4);
}

QTEST_GUILESS_MAIN(GlobalShortcutsTest)
#include "tst_globalshortcuts.moc"
