// SPDX-License-Identifier: MIT
#include "composer/ComposerPanel.h"
#include "composer/ComposerTextView.h"
#include "lumora/UserDefaults.h"
#include "platform/hotkeys/ShortcutStore.h"
#include "common/ShortcutNames.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

using namespace lumora;

// Which of the panel's reports a key press reached.
struct KeyRecorder {
    // Each report a press reaches is appended in order as a short tag such as "escape", "paste" or
    // "preset0", and the rows compare the whole list, so both order and repeats count.
    QStringList calls;
    // The value the onPaste callback returns. Setting it false makes the panel go on to
    // plainTextPasteRequested, which is why the fallback row expects {"paste", "plain"}.
    bool pasteHandles = true;

    // Must run before any key event is delivered, since a signal reaches only connections made
    // before it is emitted. onPaste is a plain callback member rather than a signal, so a second
    // install replaces it instead of adding to it.
    void install(ComposerPanel &panel)
    {
        QObject::connect(&panel, &ComposerPanel::escapePressed, [this] { calls << "escape"; });
        QObject::connect(&panel, &ComposerPanel::submitRequested, [this] { calls << "submit"; });
        QObject::connect(&panel, &ComposerPanel::cancelRequested, [this] { calls << "cancel"; });
        panel.onPaste = [this] {
            calls << "paste";
            return pasteHandles;
        };
        QObject::connect(&panel, &ComposerPanel::plainTextPasteRequested, [this] { calls << "plain"; });
        QObject::connect(&panel, &ComposerPanel::voicePromptRequested, [this] { calls << "voice"; });
        // The preset index is zero-based: Ctrl+1 reports "preset0" and Ctrl+9 reports "preset8".
        QObject::connect(&panel, &ComposerPanel::presetSelected,
                         [this](int index) { calls << QStringLiteral("preset%1").arg(index); });
    }
};

// The preset shortcuts belong to quick-task composers.
ComposerPanel::Mode modeFor(bool withPresets)
{
    // Rows with withPresets false build an editor composer. This shows that Ctrl+1 falls through
    // there, while the voice and cancel combinations still work.
    return withPresets ? ComposerPanel::Mode::QuickTask : ComposerPanel::Mode::Editor;
}

// Checks which key combinations the composer panel and its text view take for themselves, and
// where each one is routed.
class ComposerKeysTest final : public QObject {
    Q_OBJECT
private:
    lumora::test::TestHome m_home;

private Q_SLOTS:
    // Entered once, before any test slot runs, so the shortcut store and user defaults written
    // below live in the test home.
    void initTestCase() { m_home.enter(); }

    // Qt Test calls init before every data row. Without these resets, a row that clears the voice
    // shortcut or sets it to Ctrl+2 would change what later rows see.
    void init()
    {
        // Every row starts from the default combinations.
        ShortcutStore store = ShortcutStore::standard();
        store.reset(ShortcutNames::toggleVoicePrompt());
        for (const ShortcutName &name : ShortcutNames::quickTaskPresetSelectionNames())
            store.reset(name);
    }

    void keyEquivalents_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("withPresets");
        QTest::addColumn<bool>("pasteHandles");
        QTest::addColumn<QString>("voiceShortcut"); // "" default, "none" cleared, else a sequence
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<bool>("expectedHandled");

        // These are typed as KeyboardModifiers so they stream into the column of that type; ctrl |
        // Qt::ShiftModifier yields the same flags type.
        const auto none = Qt::KeyboardModifiers(Qt::NoModifier);
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("escape") << int(Qt::Key_Escape) << none << true << true << "" << QStringList{"escape"} << true;
        // Only the bare Escape key counts. With Shift or Ctrl added, the press is returned
        // unhandled and no report is sent.
        QTest::newRow("shift escape goes on") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true
                                              << true << "" << QStringList{} << false;
        QTest::newRow("ctrl escape goes on")
            << int(Qt::Key_Escape) << ctrl << true << true << "" << QStringList{} << false;
        QTest::newRow("ctrl+v attachment paste")
            << int(Qt::Key_V) << ctrl << true << true << "" << QStringList{"paste"} << true;
        // The attachment callback declines here, so the panel emits the plain-text paste as well.
        // The press still counts as handled.
        QTest::newRow("ctrl+v falls back to plain text")
            << int(Qt::Key_V) << ctrl << true << false << "" << QStringList{"paste", "plain"} << true;
        QTest::newRow("ctrl+shift+v goes on")
            << int(Qt::Key_V) << (ctrl | Qt::ShiftModifier) << true << true << "" << QStringList{} << false;
        QTest::newRow("plain v is typing") << int(Qt::Key_V) << none << true << true << "" << QStringList{} << false;
        // An editor composer is used, which shows the voice combination does not depend on the
        // preset mode.
        QTest::newRow("voice default ctrl+r")
            << int(Qt::Key_R) << ctrl << false << true << "" << QStringList{"voice"} << true;
        // "none" clears the voice shortcut, so Ctrl+R matches nothing and passes on even in
        // quick-task mode.
        QTest::newRow("voice cleared") << int(Qt::Key_R) << ctrl << true << true << "none" << QStringList{} << false;
        QTest::newRow("first preset") << int(Qt::Key_1) << ctrl << true << true << "" << QStringList{"preset0"} << true;
        QTest::newRow("ninth preset") << int(Qt::Key_9) << ctrl << true << true << "" << QStringList{"preset8"} << true;
        QTest::newRow("presets fall through in an editor")
            << int(Qt::Key_1) << ctrl << false << true << "" << QStringList{} << false;
        // Ctrl+2 is also the second preset's combination (index 1). Only "voice" is expected, so
        // the voice shortcut is matched before the presets and matching stops at the first hit.
        QTest::newRow("voice wins over a preset with the same keys")
            << int(Qt::Key_2) << ctrl << true << true << "Ctrl+2" << QStringList{"voice"} << true;
        QTest::newRow("ctrl+return submits")
            << int(Qt::Key_Return) << ctrl << true << true << "" << QStringList{"submit"} << true;
        QTest::newRow("ctrl+period cancels")
            << int(Qt::Key_Period) << ctrl << false << true << "" << QStringList{"cancel"} << true;
        QTest::newRow("ctrl+shift+return goes on")
            << int(Qt::Key_Return) << (ctrl | Qt::ShiftModifier) << true << true << "" << QStringList{} << false;
        // Pressing Ctrl alone arrives as Key_Control with the Control modifier already set. It
        // must not be mistaken for a combination.
        QTest::newRow("modifier alone") << int(Qt::Key_Control) << ctrl << true << true << "" << QStringList{} << false;
    }

    void keyEquivalents()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, withPresets);
        QFETCH(bool, pasteHandles);
        QFETCH(QString, voiceShortcut);
        QFETCH(QStringList, expectedCalls);
        QFETCH(bool, expectedHandled);

        // An empty string keeps the default. Otherwise QKeySequence parses the text and [0] takes
        // its first combination, so "Ctrl+2" becomes a single key combination.
        ShortcutStore store = ShortcutStore::standard();
        if (voiceShortcut == "none")
            store.setShortcut(ShortcutNames::toggleVoicePrompt(), std::nullopt);
        else if (!voiceShortcut.isEmpty())
            store.setShortcut(ShortcutNames::toggleVoicePrompt(), QKeySequence(voiceShortcut)[0]);

        // The panel is built after the store change so that it sees the shortcut this row set.
        ComposerPanel panel(modeFor(withPresets));
        KeyRecorder recorder;
        recorder.pasteHandles = pasteHandles;
        recorder.install(panel);

        // The event is built by hand and passed straight in. performKeyEquivalent answers
        // synchronously with whether the panel took the keys, and no event loop is involved.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCOMPARE(panel.performKeyEquivalent(press), expectedHandled);
        QCOMPARE(recorder.calls, expectedCalls);

        // A release of the same keys is never one of the panel's combinations.
        recorder.calls.clear();
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        // This holds for every row, including those whose press was handled.
        QVERIFY(!panel.performKeyEquivalent(release));
        QVERIFY(recorder.calls.isEmpty());
    }

    // The panel's own combinations are taken whether or not anything listens; an editor
    // composer lets the preset shortcuts pass.
    void ownKeysAreTakenWithoutAListener()
    {
        // A default-constructed panel with no connections and no onPaste. Escape, Ctrl+V and
        // Ctrl+R are still taken, while Ctrl+1 passes as it does in an editor composer.
        ComposerPanel panel;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QKeyEvent voice(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
        QKeyEvent preset(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier);
        QVERIFY(panel.performKeyEquivalent(escape));
        QVERIFY(panel.performKeyEquivalent(paste));
        QVERIFY(panel.performKeyEquivalent(voice));
        QVERIFY(!panel.performKeyEquivalent(preset));
    }

    // The panel sees the keys before the focused editor does: Ctrl+V never reaches the
    // editor's own paste, Escape never reaches the editor, typing does.
    void panelTakesKeysBeforeTheEditor()
    {
        ComposerPanel panel;
        ComposerTextView *editor = panel.textView();
        KeyRecorder recorder;
        recorder.pasteHandles = false;
        recorder.install(panel);
        // The window has to be shown and active for keyClick to reach the focused editor.
        // qWaitForWindowActive returns false, failing the test, if that never happens.
        panel.show();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        editor->setFocus();

        // With text on the clipboard, any paste the editor ran itself would show up in its
        // contents. The final compare against "typed" rules that out.
        QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
        // keyClick sends a press and a release to the editor. Because pasteHandles is false, the
        // press yields "paste" then "plain".
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Escape);
        QTest::keyClicks(editor, QStringLiteral("typed"));
        // Typed letters add no reports, so the list holds only the three from the combinations.
        QCOMPARE(recorder.calls, (QStringList{"paste", "plain", "escape"}));
        QCOMPARE(editor->toPlainText(), QStringLiteral("typed"));
    }

    void editorPasteRouting_data()
    {
        // The columns choose which editor callbacks exist, what the attachment callback returns,
        // and what must end up in the text.
        QTest::addColumn<bool>("withAttachmentPaste");
        QTest::addColumn<bool>("attachmentHandles");
        QTest::addColumn<bool>("withPlainTextPaste");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<QString>("expectedText");

        QTest::newRow("attachments take it") << true << true << true << QStringList{"attachment"} << "";
        QTest::newRow("plain-text callback") << true << false << true << QStringList{"attachment", "plain"} << "";
        // With neither callback set, the editor inserts the clipboard's plain text, "bold text".
        // The HTML alternative is not used.
        QTest::newRow("no callbacks: plain text only") << false << false << false << QStringList{} << "bold text";
    }

    void editorPasteRouting()
    {
        QFETCH(bool, withAttachmentPaste);
        QFETCH(bool, attachmentHandles);
        QFETCH(bool, withPlainTextPaste);
        QFETCH(QStringList, expectedCalls);
        QFETCH(QString, expectedText);

        // Qt's clipboard takes ownership of the QMimeData passed to setMimeData, so it is not
        // deleted here.
        auto *data = new QMimeData;
        data->setHtml(QStringLiteral("<b>bold</b> text"));
        data->setText(QStringLiteral("bold text"));
        QGuiApplication::clipboard()->setMimeData(data);

        ComposerTextView editor;
        QStringList calls;
        if (withAttachmentPaste) {
            // Returning true ends the routing. Returning false lets the paste go on to
            // onPlainTextPaste, as in the second row.
            editor.onAttachmentPaste = [&] {
                calls << "attachment";
                return attachmentHandles;
            };
        }
        if (withPlainTextPaste)
            editor.onPlainTextPaste = [&] { calls << "plain"; };
        // The editor's own Paste command (menu, Shift+Insert) goes through the same routing.
        editor.QPlainTextEdit::paste();
        QCOMPARE(calls, expectedCalls);
        QCOMPARE(editor.toPlainText(), expectedText);
        // The formatting is checked only when text was inserted. When a callback takes the paste,
        // the editor stays empty.
        if (!expectedText.isEmpty()) {
            QTextCursor cursor(editor.document());
            // A cursor's charFormat is that of the character before it, here the "o". A weight
            // below DemiBold shows the HTML bold was not carried over.
            cursor.setPosition(2); // inside "bold"
            QVERIFY(cursor.charFormat().fontWeight() < QFont::DemiBold);
        }
    }
};

// QTEST_MAIN supplies main() and the application object. The .moc include is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ComposerKeysTest)
#include "tst_composerkeys.moc"
