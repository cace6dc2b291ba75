// SPDX-License-Identifier: MIT
// The real grab on the X display, driven by xdotool (XTest), as a user's keyboard would.
#include "lumora/UserDefaults.h"
#include "platform/hotkeys/GlobalShortcutRegistry.h"
#include "platform/hotkeys/ShortcutRecorder.h"
#include "platform/hotkeys/ShortcutStore.h"
#include "platform/hotkeys/X11HotkeyBackend.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace lumora;

namespace {

const ShortcutName f9Name{QStringLiteral("testF9"),
                          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9)};

void xdotool(const QStringList &arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// Another X client: what a second program on the same desktop would do.
class OtherClient final {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    // The first key that types the symbol, XCB_NO_SYMBOL without one.
    xcb_keycode_t keycode(xcb_keysym_t symbol) const
    {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, symbol);
        const xcb_keycode_t first = codes ? codes[0] : xcb_keycode_t(XCB_NO_SYMBOL);
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return first;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root;
};

} // namespace

class X11HotkeysTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tapAndHoldGiveOneDownAndOneUp();
    void worksWithNumLockOn();
    void combinationHeldByAnotherProgramIsInUse();
    void unregisteredShortcutStopsFiring();
    void recorderRefusesWhatAnotherClientHolds();
    void followsKeyboardMappingChanges();

private:
    void expectOneKeystroke(QSignalSpy &down, QSignalSpy &up);

    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<X11HotkeyBackend> m_backend;
    std::unique_ptr<GlobalShortcutRegistry> m_registry;
    int m_downs = 0;
    int m_ups = 0;
};

void X11HotkeysTest::init()
{
    QVERIFY2(X11HotkeyBackend::isAvailable(), "needs an X display (QT_QPA_PLATFORM=xcb)");
    QFile::remove(m_dir.filePath(QStringLiteral("defaults.json")));
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.json")));
    m_backend = std::make_unique<X11HotkeyBackend>();
    m_registry = std::make_unique<GlobalShortcutRegistry>(*m_backend, *m_defaults);
    m_downs = m_ups = 0;
    m_registry->registerShortcut(
        f9Name, [this] { ++m_downs; }, [this] { ++m_ups; });
    QCOMPARE(m_registry->state(f9Name.rawName), GlobalShortcutRegistry::State::Active);
}

void X11HotkeysTest::cleanup()
{
    m_registry.reset();
    m_backend.reset();
}

void X11HotkeysTest::expectOneKeystroke(QSignalSpy &down, QSignalSpy &up)
{
    QTRY_COMPARE(up.count(), 1);
    QCOMPARE(down.count(), 1);
    // Nothing late: no second keystroke out of autorepeat.
    QTest::qWait(300);
    QCOMPARE(down.count(), 1);
    QCOMPARE(up.count(), 1);
}

void X11HotkeysTest::tapAndHoldGiveOneDownAndOneUp()
{
    {
        QSignalSpy down(m_backend.get(), &GlobalHotkeyBackend::keyDown);
        QSignalSpy up(m_backend.get(), &GlobalHotkeyBackend::keyUp);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
        expectOneKeystroke(down, up);
    }
    {
        // Held past the autorepeat delay (about 660 ms).
        QSignalSpy down(m_backend.get(), &GlobalHotkeyBackend::keyDown);
        QSignalSpy up(m_backend.get(), &GlobalHotkeyBackend::keyUp);
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+F9")});
        QTRY_COMPARE(down.count(), 1);
        QTest::qWait(1500);
        QCOMPARE(up.count(), 0);
        xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+shift+F9")});
        expectOneKeystroke(down, up);
    }
    QCOMPARE(m_downs, 2);
    QCOMPARE(m_ups, 2);
}

void X11HotkeysTest::worksWithNumLockOn()
{
    QSignalSpy down(m_backend.get(), &GlobalHotkeyBackend::keyDown);
    QSignalSpy up(m_backend.get(), &GlobalHotkeyBackend::keyUp);
    xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
    xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
    expectOneKeystroke(down, up);
}

void X11HotkeysTest::combinationHeldByAnotherProgramIsInUse()
{
    OtherClient other;
    const ShortcutName f10Name{QStringLiteral("testF10"),
                               QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F10)};
    const xcb_keycode_t f10 = other.keycode(XK_F10);
    QVERIFY(f10 != XCB_NO_SYMBOL);
    const uint16_t ctrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    auto cookie = xcb_grab_key_checked(other.connection(), 0, other.root(), ctrlShift, f10, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC);
    QCOMPARE(xcb_request_check(other.connection(), cookie), nullptr);

    m_registry->registerShortcut(
        f10Name, [] {}, [] {});
    QCOMPARE(m_registry->state(f10Name.rawName), GlobalShortcutRegistry::State::InUse);
    // The refusal undid the partial grab and left the other shortcut alone.
    QSignalSpy up(m_backend.get(), &GlobalHotkeyBackend::keyUp);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
    QTRY_COMPARE(up.count(), 1);

    // Once the other program lets go, recording the combination again takes it.
    // Checked, so the server has handled the release before this process grabs: requests of
    // two connections are not ordered otherwise.
    QCOMPARE(
        xcb_request_check(other.connection(), xcb_ungrab_key_checked(other.connection(), f10, other.root(), ctrlShift)),
        nullptr);
    ShortcutStore(*m_defaults)
        .setShortcut(f10Name, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F10));
    QCOMPARE(m_registry->state(f10Name.rawName), GlobalShortcutRegistry::State::Active);
}

void X11HotkeysTest::unregisteredShortcutStopsFiring()
{
    QSignalSpy down(m_backend.get(), &GlobalHotkeyBackend::keyDown);
    m_registry->unregisterShortcut(f9Name.rawName);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
    QTest::qWait(500);
    QCOMPARE(down.count(), 0);
}

void X11HotkeysTest::followsKeyboardMappingChanges()
{
    // Move F9 to a keycode that has no symbol, as xmodmap would.
    OtherClient other;
    const xcb_setup_t *setup = xcb_get_setup(other.connection());
    const uint8_t first = setup->min_keycode;
    const uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    auto *reply = xcb_get_keyboard_mapping_reply(other.connection(),
                                                 xcb_get_keyboard_mapping(other.connection(), first, count), nullptr);
    QVERIFY(reply);
    const int perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
    int f9Index = -1;
    int spareIndex = -1;
    for (int i = 0; i < count; ++i) {
        bool empty = true;
        for (int j = 0; j < perKeycode; ++j)
            empty = empty && symbols[i * perKeycode + j] == XCB_NO_SYMBOL;
        if (symbols[i * perKeycode] == XK_F9 && f9Index < 0)
            f9Index = i;
        if (empty && spareIndex < 0 && i > 0)
            spareIndex = i;
    }
    QVERIFY(f9Index >= 0 && spareIndex >= 0);
    const std::vector<xcb_keysym_t> f9Row(symbols + f9Index * perKeycode, symbols + (f9Index + 1) * perKeycode);
    const std::vector<xcb_keysym_t> noRow(perKeycode, XCB_NO_SYMBOL);
    std::free(reply);
    auto remap = [&](int index, const std::vector<xcb_keysym_t> &row) {
        xcb_change_keyboard_mapping(other.connection(), 1, uint8_t(first + index), uint8_t(perKeycode), row.data());
        xcb_flush(other.connection());
    };
    remap(spareIndex, f9Row);
    remap(f9Index, noRow);

    QSignalSpy up(m_backend.get(), &GlobalHotkeyBackend::keyUp);
    QTest::qWait(300); // the mapping notifications arrive and the grabs are made again
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
    const bool fired = QTest::qWaitFor([&] { return up.count() == 1; }, 3000);

    remap(f9Index, f9Row);
    remap(spareIndex, noRow);
    QTest::qWait(300);
    QVERIFY2(fired, "the shortcut did not follow F9 to its new key");
    // And back on the original key.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
    QTRY_COMPARE(up.count(), 2);
}

// The recorder tries a combination on the server before it stores it: one held by another
// client, even for one lock state only (so the keys still reach this window), or by this
// process's own system-wide shortcut, is refused and the button says so.
void X11HotkeysTest::recorderRefusesWhatAnotherClientHolds()
{
    const ShortcutName name{QStringLiteral("testRecorded"), std::nullopt};
    ShortcutRecorder recorder(name, *m_defaults);
    const auto recordCtrlAlt = [&](Qt::Key key) {
        QTest::keyClick(&recorder, Qt::Key_Space);
        QVERIFY(recorder.isRecording());
        QTest::keyClick(&recorder, key, Qt::ControlModifier | Qt::AltModifier);
    };

    OtherClient other;
    const xcb_keycode_t l = other.keycode(XK_l);
    QVERIFY(l != XCB_NO_SYMBOL);
    const uint16_t ctrlAltCapsLock = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK;
    QCOMPARE(xcb_request_check(other.connection(),
                               xcb_grab_key_checked(other.connection(), 0, other.root(), ctrlAltCapsLock, l,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
             nullptr);
    recordCtrlAlt(Qt::Key_L);
    QCOMPARE(recorder.text(), QStringLiteral("Ctrl+Alt+L is in use"));
    QVERIFY(recorder.isRecording());
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(name), std::nullopt);
    QTest::keyClick(&recorder, Qt::Key_Escape);
    QCOMPARE(recorder.text(), QStringLiteral("Record Shortcut"));

    // This process's own system-wide shortcut (Ctrl+Shift+F9, grabbed in init()) is as taken.
    QTest::keyClick(&recorder, Qt::Key_Space);
    QTest::keyClick(&recorder, Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(recorder.text(), QStringLiteral("Ctrl+Shift+F9 is in use"));
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(name), std::nullopt);
    QTest::keyClick(&recorder, Qt::Key_Escape);
    // Trying it took nothing from that shortcut.
    QSignalSpy up(m_backend.get(), &GlobalHotkeyBackend::keyUp);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
    QTRY_COMPARE(up.count(), 1);

    // Once the other client lets go, the combination is stored, and the probe holds nothing.
    QCOMPARE(xcb_request_check(other.connection(),
                               xcb_ungrab_key_checked(other.connection(), l, other.root(), ctrlAltCapsLock)),
             nullptr);
    recordCtrlAlt(Qt::Key_L);
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(name),
             QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_L));
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.text(), QStringLiteral("Ctrl+Alt+L"));
    QCOMPARE(xcb_request_check(other.connection(),
                               xcb_grab_key_checked(other.connection(), 0, other.root(), ctrlAltCapsLock, l,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
             nullptr);
}

QTEST_MAIN(X11HotkeysTest)
#include "tst_x11hotkeys.moc"
