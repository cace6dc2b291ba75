// SPDX-License-Identifier: MIT
#include "platform/hotkeys/ShortcutStore.h"

#include "lumora/UserDefaults.h"
#include "platform/hotkeys/ShortcutRecorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
    void recorderRecordsRefusesAndClears();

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

void ShortcutStoreTest::recorderRecordsRefusesAndClears()
{
    ShortcutRecorder recorder(withDefault, *m_defaults);
    ShortcutStore store(*m_defaults);
    QCOMPARE(recorder.keySequence(), QKeySequence(QStringLiteral("Ctrl+R")));

    auto recordKeys = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QSignalSpy finished(&recorder, &QKeySequenceEdit::editingFinished);
        QTest::keyClick(&recorder, key, modifiers);
        QVERIFY(finished.wait(3000));
    };
    recordKeys(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    const QKeyCombination ctrlShiftK(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K);
    QCOMPARE(store.shortcut(withDefault), ctrlShiftK);

    // Never reaches a grab on X: refused, the recorded one stays.
    recordKeys(Qt::Key_F2, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(store.shortcut(withDefault), ctrlShiftK);
    QCOMPARE(recorder.keySequence(), QKeySequence(ctrlShiftK));

    recorder.clear();
    QTRY_COMPARE(store.shortcut(withDefault), std::nullopt);
    QVERIFY(m_defaults->contains(ShortcutStore::storageKey(withDefault.rawName)));

    // A change made elsewhere (another recorder of the same name) shows here.
    store.reset(withDefault);
    QCOMPARE(recorder.keySequence(), QKeySequence(QStringLiteral("Ctrl+R")));
}

QTEST_MAIN(ShortcutStoreTest)
#include "tst_shortcutstore.moc"
