// SPDX-License-Identifier: MIT
#include "common/ShortcutNames.h"

#include "lumora/UserDefaults.h"
#include "platform/hotkeys/ShortcutStore.h"

#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

// Checks the default shortcuts of a fresh installation and the fixed list of nine preset selection
// names.
class ShortcutNamesTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshInstallationDefaults_data();
    void freshInstallationDefaults();
    void presetSelectionNamesAreTheNineInOrder();
};

void ShortcutNamesTest::freshInstallationDefaults_data()
{
    QTest::addColumn<ShortcutName>("name");
    QTest::addColumn<QString>("rawName");
    QTest::addColumn<QString>("shortcut"); // portable text; empty for none
    // The quick-task composer has no default shortcut, so its expected text is empty.
    QTest::newRow("quick task") << ShortcutNames::openScratchComposer() << "openScratchComposer"
                                << "";
    QTest::newRow("voice") << ShortcutNames::toggleVoicePrompt() << "toggleVoicePrompt"
                           << "Ctrl+R";
    QTest::newRow("preset 1") << ShortcutNames::quickTaskPreset1() << "quickTaskPreset1"
                              << "Ctrl+1";
    QTest::newRow("preset 5") << ShortcutNames::quickTaskPreset5() << "quickTaskPreset5"
                              << "Ctrl+5";
    QTest::newRow("preset 9") << ShortcutNames::quickTaskPreset9() << "quickTaskPreset9"
                              << "Ctrl+9";
}

void ShortcutNamesTest::freshInstallationDefaults()
{
    QFETCH(ShortcutName, name);
    QFETCH(QString, rawName);
    QFETCH(QString, shortcut);
    QTemporaryDir dir;
    // A defaults file in an empty temporary folder holds nothing, so the store can only answer
    // with each name's default.
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    QCOMPARE(name.rawName, rawName);
    const auto current = ShortcutStore(defaults).shortcut(name);
    // No shortcut at all compares as an empty string, matching the empty column.
    QCOMPARE(current ? QKeySequence(*current).toString(QKeySequence::PortableText) : QString(), shortcut);
}

void ShortcutNamesTest::presetSelectionNamesAreTheNineInOrder()
{
    const auto &names = ShortcutNames::quickTaskPresetSelectionNames();
    QCOMPARE(names.size(), 9);
    for (int i = 0; i < names.size(); ++i) {
        // Position i holds the name numbered i + 1 with Ctrl plus the digit key i + 1; Qt's digit
        // key codes are consecutive, so i = 8 gives Key_9.
        QCOMPARE(names[i].rawName, QStringLiteral("quickTaskPreset%1").arg(i + 1));
        QCOMPARE(names[i].defaultShortcut, QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_1 + i)));
    }
    QCOMPARE(&ShortcutNames::quickTaskPresetSelectionNames(), &names); // made once
}

QTEST_GUILESS_MAIN(ShortcutNamesTest)
#include "tst_shortcutnames.moc"
