// SPDX-License-Identifier: MIT
// The real lumora's Preferences driven with the keyboard alone (XTest under openbox), beside a
// window of this test's own that stands for every other program on the desktop. Close has the
// focus when the window opens, so a stray Backspace or Delete there clears no shortcut. Each
// kind of shortcut recorder (the system-wide quick-task shortcut, the composer's voice
// shortcut, a preset's shortcut), reached with Tab from Close (the first control comes next):
// Escape, a bare letter, Tab and Ctrl+W store nothing and take nothing from the other window;
// Ctrl+Alt+K is stored (and grabbed, for the system-wide one only); Backspace clears it; a
// combination another program holds is not stored. With a pop-up's list open, Escape closes
// the list only, and a second Escape the window.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>
#include <QRasterWindow>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "TrayDesktop.h"

using lumora::test::TestHome;
using namespace e2e;

namespace {

// Another program's window: it notes every key that reaches it. A modifier pressed alone is
// not noted: a grab takes a combination at its last key, so the Ctrl and Alt pressed on the way
// to it reach the focused window whoever holds the combination.
class KeyProbe final : public QRasterWindow {
public:
    QStringList keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Shift:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R: return;
        }
        keys.append(QKeySequence(QKeyCombination(event->modifiers(), Qt::Key(event->key()))).toString());
    }
};

QString preferencesWindow()
{
    return xdotool({"search", "--onlyvisible", "--name", "Preferences$"}).section(QLatin1Char('\n'), 0, 0);
}

// Keys pressed (XTest) while the window is the active one.
void press(const QString &window, const QStringList &keys)
{
    xdotool({"windowactivate", "--sync", window});
    xdotool(QStringList{"key", "--delay", "50"} + keys);
}

// Another program's passive grab of Ctrl+Alt+L, made only for the CapsLock state (as programs
// that ignore the lock states do): with CapsLock off the keys still reach the focused window,
// but no other client can grab the combination in every lock state.
class OtherProgramsGrab final {
public:
    OtherProgramsGrab() : m_display(XOpenDisplay(nullptr))
    {
        XGrabKey(m_display, XKeysymToKeycode(m_display, XK_l), ControlMask | Mod1Mask | LockMask,
                 DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
    }
    ~OtherProgramsGrab() { XCloseDisplay(m_display); }
    OtherProgramsGrab(const OtherProgramsGrab &) = delete;
    OtherProgramsGrab &operator=(const OtherProgramsGrab &) = delete;

private:
    Display *m_display;
};

} // namespace

class PreferencesKeysTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void strayKeysAtOpenKeepTheShortcut();
    void recordersKeepTheUsersKeys_data();
    void recordersKeepTheUsersKeys();
    void escapeClosesAnOpenListFirst_data();
    void escapeClosesAnOpenListFirst();

private:
    QString showPreferencesAt(int tabs);
    QJsonValue stored(const QString &name) const;
    bool probeReceives(const QString &keys, const QString &expected);

    TestHome m_home;
    QProcessEnvironment m_environment;
    QProcess m_lumora;
    KeyProbe m_probe;
};

void PreferencesKeysTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(QDir().mkpath(m_home.config() + "/lumora"));
    QFile settings(m_home.config() + "/lumora/defaults.json");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // Claude's fixed model list keeps every pop-up of the page enabled (and so a Tab stop).
    settings.write(R"({"QuickTaskBackend": "claude", "EditorIntegrationPromptSuppressed": true,
                      "KeyboardShortcut.openScratchComposer": "Ctrl+Alt+J"})");
    settings.close();
    m_environment = EndToEnd::applicationEnvironment(m_home);
    m_environment.insert("CLAUDE_BIN_PATH",
                         qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + "/tests/fixtures/quicktasks/fake-assistant");
    m_lumora.setProcessChannelMode(QProcess::ForwardedChannels);
    QVERIFY(EndToEnd::startLumora(m_lumora, m_environment));

    m_probe.setTitle(QStringLiteral("Key probe"));
    m_probe.resize(300, 200);
    m_probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_probe));
}

void PreferencesKeysTest::cleanupTestCase()
{
    m_lumora.terminate();
    m_lumora.waitForFinished(10000);
}

// Opens Preferences (through lumora-edit's window-frame question, which shows it) and moves
// the focus the given number of Tab stops on from Close.
QString PreferencesKeysTest::showPreferencesAt(int tabs)
{
    QProcess query;
    query.setProcessEnvironment(m_environment);
    query.start(EndToEnd::environmentPath("LUMORA_E2E_EDIT"), {"--debug-window-frame", "preferences"});
    query.waitForFinished(60000);
    QString window;
    EndToEnd::waitUntil([&] { return !(window = preferencesWindow()).isEmpty(); }, 30000);
    if (!window.isEmpty() && tabs > 0)
        press(window, QStringList(tabs, QStringLiteral("Tab")));
    return window;
}

QJsonValue PreferencesKeysTest::stored(const QString &name) const
{
    QFile file(m_home.config() + "/lumora/defaults.json");
    if (!file.open(QIODevice::ReadOnly))
        return QJsonValue::Undefined;
    return QJsonDocument::fromJson(file.readAll()).object().value("KeyboardShortcut." + name);
}

// Whether the keys, pressed in the other program's window, reach it (as the expected text).
bool PreferencesKeysTest::probeReceives(const QString &keys, const QString &expected)
{
    m_probe.keys.clear();
    xdotool({"windowactivate", "--sync", QString::number(m_probe.winId())});
    xdotool({"key", keys});
    return EndToEnd::waitUntil([&] { return m_probe.keys.contains(expected); }, 10000);
}

// Backspace and Delete pressed as the window opens change no shortcut: the system-wide one
// still opens a composer, and the other program's window does not get it. Space then presses
// Close, which had the focus.
void PreferencesKeysTest::strayKeysAtOpenKeepTheShortcut()
{
    const QString window = showPreferencesAt(0);
    QVERIFY(!window.isEmpty());
    press(window, {"BackSpace", "Delete", "BackSpace", "space"});
    const bool closed = EndToEnd::waitUntil([] { return preferencesWindow().isEmpty(); }, 15000);
    QCOMPARE(stored("openScratchComposer"), QJsonValue("Ctrl+Alt+J"));
    QVERIFY2(closed, "Close had no focus");
    const int before = largeWindowCount();
    m_probe.keys.clear();
    xdotool({"windowactivate", "--sync", QString::number(m_probe.winId())});
    xdotool({"key", "ctrl+alt+j"});
    QVERIFY(EndToEnd::waitUntil([&] { return largeWindowCount() > before; }, 15000));
    QVERIFY2(m_probe.keys.isEmpty(), qPrintable(m_probe.keys.join(' ')));
    xdotool({"key", "Escape"}); // the composer closes
    QVERIFY(EndToEnd::waitUntil([&] { return largeWindowCount() == before; }, 15000));
}

void PreferencesKeysTest::recordersKeepTheUsersKeys_data()
{
    QTest::addColumn<int>("tabs"); // from Close
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("systemWide");
    QTest::newRow("quick-task shortcut") << 1 << "openScratchComposer" << true;
    // Backend, preset list, +, −, then the edited preset's shortcut.
    QTest::newRow("preset shortcut") << 6 << "quickTaskPreset1" << false;
    // The preset's model and reasoning, then voice drafting's shortcut.
    QTest::newRow("voice shortcut") << 9 << "toggleVoicePrompt" << false;
}

void PreferencesKeysTest::recordersKeepTheUsersKeys()
{
    QFETCH(int, tabs);
    QFETCH(QString, name);
    QFETCH(bool, systemWide);
    const QJsonValue before = stored(name);

    // Space starts a recording. Escape ends it with the window still open; a bare letter is
    // typing, not a shortcut; Tab moves on (Shift+Tab comes back); Ctrl+W closes the window.
    QString window = showPreferencesAt(tabs);
    QVERIFY(!window.isEmpty());
    press(window, {"space", "Escape"});
    QVERIFY(!preferencesWindow().isEmpty());
    press(window, {"space", "a", "Escape", "space", "Tab", "shift+Tab", "space", "ctrl+w"});
    QVERIFY2(EndToEnd::waitUntil([] { return preferencesWindow().isEmpty(); }, 15000), "Ctrl+W did not close");
    QCOMPARE(stored(name), before);
    // Nothing was taken from the other program.
    QVERIFY(probeReceives("Escape", "Esc"));
    QVERIFY(probeReceives("a", "A"));
    QVERIFY(probeReceives("Tab", "Tab"));
    QVERIFY(probeReceives("ctrl+w", "Ctrl+W"));

    // A combination with Ctrl and Alt is stored; only the system-wide shortcut takes it from
    // the other program (and opens a composer), the composer's own keys do not.
    window = showPreferencesAt(tabs);
    press(window, {"space", "ctrl+alt+k"});
    QVERIFY(EndToEnd::waitUntil([&] { return stored(name) == QJsonValue("Ctrl+Alt+K"); }, 15000));
    if (systemWide) {
        const int before = largeWindowCount();
        m_probe.keys.clear();
        xdotool({"windowactivate", "--sync", QString::number(m_probe.winId())});
        xdotool({"key", "ctrl+alt+k"});
        QVERIFY(EndToEnd::waitUntil([&] { return largeWindowCount() > before; }, 15000));
        QVERIFY2(m_probe.keys.isEmpty(), qPrintable(m_probe.keys.join(' ')));
        xdotool({"key", "Escape"}); // the composer closes
        QVERIFY(EndToEnd::waitUntil([&] { return largeWindowCount() == before; }, 15000));
    } else {
        QVERIFY(probeReceives("ctrl+alt+k", "Ctrl+Alt+K"));
    }

    // Backspace clears it: the other program has the keys again.
    window = showPreferencesAt(tabs);
    press(window, {"BackSpace"});
    QVERIFY(EndToEnd::waitUntil([&] { return stored(name) == QJsonValue(QJsonValue::Null); }, 15000));
    QVERIFY(probeReceives("ctrl+alt+k", "Ctrl+Alt+K"));

    // A combination another program holds is not stored.
    {
        OtherProgramsGrab grab;
        window = showPreferencesAt(tabs);
        press(window, {"space", "ctrl+alt+l", "Escape", "space", "ctrl+w"});
        QVERIFY(EndToEnd::waitUntil([] { return preferencesWindow().isEmpty(); }, 15000));
        QCOMPARE(stored(name), QJsonValue(QJsonValue::Null));
    }
}

void PreferencesKeysTest::escapeClosesAnOpenListFirst_data()
{
    QTest::addColumn<int>("tabs"); // from Close
    QTest::newRow("backend") << 2;
    QTest::newRow("preset model") << 7;
    QTest::newRow("preset reasoning") << 8;
    QTest::newRow("drafting model") << 10;
    QTest::newRow("drafting reasoning") << 11;
}

void PreferencesKeysTest::escapeClosesAnOpenListFirst()
{
    QFETCH(int, tabs);
    const QString window = showPreferencesAt(tabs);
    QVERIFY(!window.isEmpty());
    const int before = lumoraWindows().size();
    press(window, {"space"});
    QVERIFY2(EndToEnd::waitUntil([&] { return lumoraWindows().size() == before + 1; }, 15000), "no list opened");
    xdotool({"key", "Escape"});
    QVERIFY(EndToEnd::waitUntil([&] { return lumoraWindows().size() == before; }, 15000));
    QCOMPARE(preferencesWindow(), window);
    xdotool({"key", "Escape"});
    QVERIFY(EndToEnd::waitUntil([] { return preferencesWindow().isEmpty(); }, 15000));
}

QTEST_MAIN(PreferencesKeysTest)
#include "tst_preferenceskeys.moc"
