// SPDX-License-Identifier: MIT
#include "platform/hotkeys/ShortcutStore.h"

#include "lumora/UserDefaults.h"
#include "platform/hotkeys/ShortcutRecorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace lumora;

namespace {
const ShortcutName withDefault{QStringLiteral("withDefault"), QKeyCombination(Qt::ControlModifier, Qt::Key_R)};
const ShortcutName withoutDefault{QStringLiteral("withoutDefault"), std::nullopt};
} // namespace

class ShortcutStoreTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QFile::remove(m_dir.filePath(QStringLiteral("defaults.json")));
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.json")));
    }
    void recordClearAndResetSurviveReload();
    void unreadableStoredValueFallsBackToDefault();
    void matchesKeyEvents_data();
    void matchesKeyEvents();
    void storageKeyNamesTheShortcut();
    void recorderKeepsTheUsersKeys_data();
    void recorderKeepsTheUsersKeys();
    void recorderFollowsItsNameAndOtherRecorders();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

void ShortcutStoreTest::recordClearAndResetSurviveReload()
{
    const QKeyCombination ctrlShiftK(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K);
    ShortcutStore(*m_defaults).setShortcut(withoutDefault, ctrlShiftK);
    ShortcutStore(*m_defaults).setShortcut(withDefault, std::nullopt);

    UserDefaults reread(m_defaults->filePath());
    ShortcutStore store(reread);
    QCOMPARE(store.shortcut(withoutDefault), ctrlShiftK);
    // Cleared by the user: no combination although the name has a default.
    QCOMPARE(store.shortcut(withDefault), std::nullopt);
    store.reset(withDefault);
    QCOMPARE(store.shortcut(withDefault), withDefault.defaultShortcut);
    store.reset(withoutDefault);
    QCOMPARE(store.shortcut(withoutDefault), std::nullopt);
}

void ShortcutStoreTest::unreadableStoredValueFallsBackToDefault()
{
    m_defaults->setValue(ShortcutStore::storageKey(withDefault.rawName), 42);
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(withDefault), withDefault.defaultShortcut);
    m_defaults->setValue(ShortcutStore::storageKey(withDefault.rawName), QStringLiteral("Ctrl+Nonsense+"));
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(withDefault), withDefault.defaultShortcut);
}

void ShortcutStoreTest::matchesKeyEvents_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("matches");
    QTest::newRow("ctrl+r") << int(Qt::Key_R) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    QTest::newRow("plain r") << int(Qt::Key_R) << Qt::KeyboardModifiers() << false;
    QTest::newRow("ctrl+shift+r") << int(Qt::Key_R) << (Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("ctrl+t") << int(Qt::Key_T) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
}

void ShortcutStoreTest::matchesKeyEvents()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, matches);
    ShortcutStore store(*m_defaults);
    const QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCOMPARE(store.matches(withDefault, event), matches);
    store.setShortcut(withDefault, std::nullopt);
    QVERIFY(!store.matches(withDefault, event));
}

void ShortcutStoreTest::storageKeyNamesTheShortcut()
{
    const QString key = ShortcutStore::storageKey(QStringLiteral("openScratchComposer"));
    QCOMPARE(ShortcutStore::rawNameFromStorageKey(key), QStringLiteral("openScratchComposer"));
    QCOMPARE(ShortcutStore::rawNameFromStorageKey(QStringLiteral("QuickTaskBackend")), std::nullopt);
    QCOMPARE(ShortcutStore::displayText(QKeyCombination(Qt::ControlModifier, Qt::Key_R)), QStringLiteral("Ctrl+R"));
}

// A recording started with Space in a window that closes on Ctrl+W and Escape, as the
// application's windows do, and one key pressed.
void ShortcutStoreTest::recorderKeepsTheUsersKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("stored"); // portable text, "none" for a cleared shortcut
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("windowOpen");

    const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    QTest::newRow("Ctrl+Alt+K") << int(Qt::Key_K) << Qt::KeyboardModifiers(ctrlAlt) << "Ctrl+Alt+K" << false << true;
    QTest::newRow("Super+K") << int(Qt::Key_K) << Qt::KeyboardModifiers(Qt::MetaModifier) << "Meta+K" << false << true;
    QTest::newRow("F5 alone") << int(Qt::Key_F5) << Qt::KeyboardModifiers() << "F5" << false << true;
    QTest::newRow("Escape keeps") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "Ctrl+R" << false << true;
    QTest::newRow("bare letter") << int(Qt::Key_A) << Qt::KeyboardModifiers() << "Ctrl+R" << true << true;
    QTest::newRow("Shift is not enough") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "Ctrl+R"
                                         << true << true;
    QTest::newRow("a modifier alone") << int(Qt::Key_Control) << Qt::KeyboardModifiers(Qt::ControlModifier) << "Ctrl+R"
                                      << true << true;
    QTest::newRow("reserved by the X server")
        << int(Qt::Key_F2) << Qt::KeyboardModifiers(ctrlAlt) << "Ctrl+R" << true << true;
    QTest::newRow("Tab moves on") << int(Qt::Key_Tab) << Qt::KeyboardModifiers() << "Ctrl+R" << false << true;
    QTest::newRow("Ctrl+W closes the window")
        << int(Qt::Key_W) << Qt::KeyboardModifiers(Qt::ControlModifier) << "Ctrl+R" << false << false;
    QTest::newRow("Backspace clears") << int(Qt::Key_Backspace) << Qt::KeyboardModifiers() << "none" << false << true;
    QTest::newRow("Delete clears") << int(Qt::Key_Delete) << Qt::KeyboardModifiers() << "none" << false << true;
}

void ShortcutStoreTest::recorderKeepsTheUsersKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, stored);
    QFETCH(bool, recording);
    QFETCH(bool, windowOpen);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *recorder = new ShortcutRecorder(withDefault, *m_defaults);
    auto *next = new QPushButton(QStringLiteral("Next"));
    layout->addWidget(recorder);
    layout->addWidget(next);
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, &window), &QShortcut::activated, &window, &QWidget::close);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    recorder->setFocus();
    QCOMPARE(recorder->text(), QStringLiteral("Ctrl+R"));

    QTest::keyClick(recorder, Qt::Key_Space);
    QVERIFY(recorder->isRecording());
    QCOMPARE(recorder->text(), QStringLiteral("Press shortcut"));
    QTest::keyClick(recorder, Qt::Key(key), modifiers);

    const auto current = ShortcutStore(*m_defaults).shortcut(withDefault);
    QCOMPARE(current ? QKeySequence(*current).toString() : QStringLiteral("none"), stored);
    QCOMPARE(recorder->isRecording(), recording);
    QCOMPARE(window.isVisible(), windowOpen);
    if (!recording)
        QCOMPARE(recorder->text(), current ? ShortcutStore::displayText(*current) : QStringLiteral("Record Shortcut"));
    if (key == Qt::Key_Tab)
        QVERIFY(next->hasFocus());
}

void ShortcutStoreTest::recorderFollowsItsNameAndOtherRecorders()
{
    ShortcutRecorder recorder(withDefault, *m_defaults);
    QCOMPARE(recorder.text(), QStringLiteral("Ctrl+R"));
    // Outside a recording Escape is the window's and Backspace still clears.
    QTest::keyClick(&recorder, Qt::Key_Escape);
    QVERIFY(!recorder.isRecording());
    QTest::keyClick(&recorder, Qt::Key_Backspace);
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(withDefault), std::nullopt);
    QVERIFY(m_defaults->contains(ShortcutStore::storageKey(withDefault.rawName)));
    QCOMPARE(recorder.text(), QStringLiteral("Record Shortcut"));

    // A change made elsewhere (another recorder of the same name) shows here.
    ShortcutStore(*m_defaults).reset(withDefault);
    QCOMPARE(recorder.text(), QStringLiteral("Ctrl+R"));

    // Bound to another name, it shows and records that one.
    QTest::keyClick(&recorder, Qt::Key_Space);
    recorder.setShortcutName(withoutDefault);
    QVERIFY(!recorder.isRecording());
    QCOMPARE(recorder.text(), QStringLiteral("Record Shortcut"));
    QTest::keyClick(&recorder, Qt::Key_Space);
    QTest::keyClick(&recorder, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(withoutDefault),
             QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J));
    QCOMPARE(ShortcutStore(*m_defaults).shortcut(withDefault), withDefault.defaultShortcut);
}

QTEST_MAIN(ShortcutStoreTest)
#include "tst_shortcutstore.moc"
