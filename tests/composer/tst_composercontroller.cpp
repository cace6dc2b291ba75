// SPDX-License-Identifier: MIT
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerLayout.h"
#include "composer/ComposerTextView.h"
#include "composer/ExactText.h"
#include "composer/ScratchWindowFrameStore.h"
#include "composer/ScreenSpace.h"
#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>

using namespace lumora;

namespace {

// Records what a composer reports.
class RecordingDelegate final : public QObject, public ComposerPanelControllerDelegate {
public:
    struct Submission {
        QString text;
        QList<ScratchAttachment> attachments;
        std::optional<QuickTaskPreset> preset;
        std::optional<ComposerRequest> request;
    };
    QList<Submission> submissions;
    QList<std::optional<ComposerRequest>> cancellations;

    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &text,
                                          const QList<ScratchAttachment> &attachments,
                                          const std::optional<QuickTaskPreset> &preset,
                                          const std::optional<ComposerRequest> &request) override
    {
        submissions.append({text, attachments, preset, request});
    }
    // Returns a default-constructed QFuture and records nothing, so calls to
    // submitRemoteTerminalText leave no trace in this delegate.
    QFuture<void> submitRemoteTerminalText(const QString &, ComposerPanelController *, const ComposerRequest &) override
    {
        return {};
    }
    void composerPanelControllerDidCancel(ComposerPanelController *,
                                          const std::optional<ComposerRequest> &request) override
    {
        // Each cancel adds one entry, even when the request it carries is empty, so the list's
        // size counts the cancels.
        cancellations.append(request);
    }
};

// Each call gives a new id and creation time, so two calls never make equal requests. A test that
// compares what the delegate received keeps the request it passed in. The tests expect that
// request back in the form request.withoutText().
ComposerRequest sampleRequest()
{
    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    request.initialText = QStringLiteral("draft");
    request.filePath = QStringLiteral("/tmp/prompt.md");
    return request;
}

ScratchAttachment attachment(const QString &path)
{
    // Each call makes a new id, so two attachments with the same path differ only in their ids.
    return {QUuid::createUuid(), path, false};
}

QString lines(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("line %1").arg(i + 1);
    return list.join(QLatin1Char('\n'));
}

// Lays out an empty document with no margin in the editor's default font, so its height is one
// line in that font. It is rounded up so it can be compared with whole-pixel panel heights.
qreal lineHeight(const ComposerPanelController &controller)
{
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(controller.textView()->document()->defaultFont());
    return std::ceil(probe.documentLayout()->documentSize().height());
}

} // namespace

class ComposerControllerTest final : public QObject {
    Q_OBJECT
private:
    lumora::test::TestHome m_home;

    // Quick-task composers are usable at once when the selected assistant has a usable
    // preset (Claude's models are built in); with Codex and no model cache they wait.
    void selectBackend(const QString &backend)
    {
        // Writes the setting that picks the quick-task assistant. init sets it back to claude
        // before every test row, so a row that picks codex does not affect later rows.
        UserDefaults::standard().setValue(QStringLiteral("QuickTaskBackend"), backend);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Entered once, before any controller exists, so every controller in this test reads its
        // settings from the test home.
        m_home.enter();
        // The background check of quick-task composers finds a working Claude program.
        qputenv("CLAUDE_BIN_PATH", (qgetenv("LUMORA_TEST_SOURCE_DIR") + "/tests/fixtures/assistants/fake-version"));
        // Both variables are set before the first controller is made, so every quick-task
        // composer's background check sees them.
        qputenv("FAKE_STDOUT", "2.0.0 (Claude Code)");
    }

    void init()
    {
        // Runs before every row: removing the saved frame lets framePersistence prove that nothing
        // was written before placement.
        UserDefaults::standard().remove(ScratchWindowFrameStore::settingsKey);
        selectBackend(QStringLiteral("claude"));
    }

    // A request makes an editor composer, which drops the given attachments and source context.
    // Without a request, the composer is a quick task that keeps both. The three given paths name
    // two files, because "/tmp/./a.txt" is "/tmp/a.txt". So 3 attachments come back as 2, the
    // first spelling is kept, and the order is kept.
    void modeDecidesWhatIsKept()
    {
        const QList<ScratchAttachment> given = {attachment("/tmp/a.txt"), attachment("/tmp/./a.txt"),
                                                attachment("/tmp/b.txt")};
        const QuickTaskSourceContext context{QStringLiteral("XTerm"), 42};

        ComposerPanelController editor(sampleRequest(), QStringLiteral("x"), given, context);
        QVERIFY(editor.isEditorComposer());
        QVERIFY(editor.scratchAttachments().isEmpty());
        QVERIFY(!editor.scratchSourceContext());

        ComposerPanelController quickTask(std::nullopt, QString(), given, context);
        QVERIFY(!quickTask.isEditorComposer());
        QCOMPARE(quickTask.scratchSourceContext(), std::optional(context));
        QCOMPARE(quickTask.scratchAttachments().size(), 2);
        QCOMPARE(quickTask.scratchAttachments().at(0).path, QStringLiteral("/tmp/a.txt"));
        QCOMPARE(quickTask.scratchAttachments().at(1).path, QStringLiteral("/tmp/b.txt"));
        // The editor composer and the quick-task composer report different sync identifiers.
        QVERIFY(editor.syncIdentifier() != quickTask.syncIdentifier());
    }

    void submitPassesTheTextAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        // The trailing LF, the empty string and the spaces-only text must all reach the delegate
        // unchanged: none is trimmed or refused.
        QTest::newRow("text") << QStringLiteral("fix the tests\n");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("  \n ");
    }

    void submitPassesTheTextAsTyped()
    {
        QFETCH(QString, text);
        RecordingDelegate delegate;
        const ComposerRequest request = sampleRequest();
        ComposerPanelController controller(request, text, {}, std::nullopt);
        controller.setComposerDelegate(&delegate);
        controller.showWindow();
        // The window must be active so that the key click reaches the focused text view.
        QVERIFY(QTest::qWaitForWindowActive(controller.window()));

        QTest::keyClick(controller.textView(), Qt::Key_Return, Qt::ControlModifier);
        // At once: no button press is shown first.
        QCOMPARE(delegate.submissions.size(), 1);
        QCOMPARE(delegate.submissions[0].text, text);
        // The delegate gets the request without its text; the text arrives in its own argument.
        QCOMPARE(delegate.submissions[0].request, std::optional(request.withoutText()));
        QVERIFY(!delegate.submissions[0].preset);
        QVERIFY(delegate.cancellations.isEmpty());
        // Only the delegate closes the panel.
        QVERIFY(controller.window()->isVisible());
    }

    void textComesBackAsGiven_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("caret");    // where the keys are typed; -1: at the end
        QTest::addColumn<QString>("keys"); // "\n" presses Return, "\v" Shift+Return, "\b" Backspace, "\x7f" Delete
        QTest::addColumn<QString>("expected");

        // The strings below are sets of characters the editor must carry through unchanged. Their
        // names are the only meaning the test relies on.
        const QString nbsp(QChar(0x00A0));
        const QString lineSeparator(QChar(0x2028));
        const QString paragraphSeparator(QChar(0x2029));
        const QString frames = QString(QChar(0xFDD0)) + QChar(0xFDD1);
        const QString bom(QChar(0xFEFF));
        const QString unusual =
            QString(QChar(0xFFFE)) + QChar(0xFFFF) + QChar(0xFFFC) + QStringLiteral("😀") + QChar(0) + QChar(0x1F);
        const QString crlf = QStringLiteral("first\r\nsecond") + nbsp + QStringLiteral("x\r\n\tthird\r\n");
        // Holds four kinds of break: CR LF, a lone CR, LF and a paragraph separator. On screen
        // each break counts as one caret position.
        const QString mixed = QStringLiteral("a\r\nb\rc\nd") + paragraphSeparator + QStringLiteral("e");

        // Rows with no keys check only that loading the text and reading it back changes nothing.
        QTest::newRow("CR LF and a no-break space") << crlf << -1 << "" << crlf;
        QTest::newRow("lone CR, mixed endings") << mixed << -1 << "" << mixed;
        QTest::newRow("separators and frame marks")
            << QStringLiteral("a") + lineSeparator + "b" + paragraphSeparator + "c" + frames + "d" << -1 << ""
            << QStringLiteral("a") + lineSeparator + "b" + paragraphSeparator + "c" + frames + "d";
        QTest::newRow("byte-order mark and unusual code points") << bom + "x" + unusual + "\t\n"
                                                                 << -1 << "" << bom + "x" + unusual + "\t\n";
        QTest::newRow("LF lines before other breaks")
            << QStringLiteral("a\nb\n\nc\r\nd\re\n") << -1 << "" << QStringLiteral("a\nb\n\nc\r\nd\re\n");
        QTest::newRow("only breaks") << QStringLiteral("\r\n\r\r\n\n") << -1 << "" << QStringLiteral("\r\n\r\r\n\n");
        QTest::newRow("empty") << QString() << -1 << "" << QString();

        // Lines the user types in a CR LF text end in CR LF; everything else stays.
        QTest::newRow("CR LF text, lines added at the end") << crlf << -1 << "new\nline" << crlf + "new\r\nline";
        // Caret 1 sits between "a" and "b". Return there types CR LF, because CR LF is this text's
        // only ending: "ab\r\ncd" becomes "a\r\nb\r\ncd".
        QTest::newRow("CR LF text, line split") << QStringLiteral("ab\r\ncd") << 1 << "\n"
                                                << QStringLiteral("a\r\nb\r\ncd");
        // The text mixes several kinds of break, so a typed break is plain LF.
        QTest::newRow("mixed text, typed line is LF") << mixed << -1 << "\nf" << mixed + "\nf";
        // On screen, mixed is a(0) break(1) b(2) break(3) c(4) break(5). Caret 5 is just after
        // "c", so X lands before the LF and the other breaks stay as they were.
        QTest::newRow("mixed text, typing in one line keeps the others")
            << mixed << 5 << "X" << QStringLiteral("a\r\nb\rcX\nd") + paragraphSeparator + "e";
        // Caret 4 is just after the lone CR. Backspace removes that CR alone, so "b\rc" becomes
        // "bc".
        QTest::newRow("mixed text, one break removed")
            << mixed << 4 << "\b" << QStringLiteral("a\r\nbc\nd") + paragraphSeparator + "e";
        // Caret 1 is just before the CR LF. Delete removes both of its units, which are a single
        // break on screen.
        QTest::newRow("mixed text, break deleted forwards")
            << mixed << 1 << "\x7f" << QStringLiteral("ab\rc\nd") + paragraphSeparator + "e";
        // Caret 1 is just after "a". The no-break space after the typed "c" must not turn into a
        // plain space.
        QTest::newRow("no-break space kept beside an edit")
            << QStringLiteral("a") + nbsp + "b" << 1 << "c" << QStringLiteral("ac") + nbsp + "b";
        // The only break in the text is a lone CR, so Return types CR.
        QTest::newRow("lone CR text types CR") << QStringLiteral("a\rb") << -1 << "\nc" << QStringLiteral("a\rb\rc");
        // Caret 1 again. Shift+Return types the same CR LF that Return does in this text.
        QTest::newRow("Shift+Return types the text's line ending")
            << QStringLiteral("ab\r\ncd") << 1 << "\v" << QStringLiteral("a\r\nb\r\ncd");

        // A big text shows its lines several to a paragraph: the same holds there, including at
        // the edges of those paragraphs.
        const QString bigLine = QStringLiteral("a line of a big text\r\n");
        // bigLine is 22 characters: 20 of text, then CR LF. It is repeated ExactText::groupedAbove
        // / 20 times.
        const QString bigCrLf = bigLine.repeated(int(ExactText::groupedAbove / 20));
        // Where the first shown paragraph's last line ends, in the given text and on screen.
        const int paragraphEnd = ExactText::linesPerParagraph * int(bigLine.size()) - 2;
        const int shownParagraphEnd = ExactText::linesPerParagraph * int(bigLine.size() - 1) - 1;
        QTest::newRow("big CR LF text") << bigCrLf << -1 << "" << bigCrLf;
        QTest::newRow("big mixed text") << bigCrLf + mixed + lineSeparator + nbsp + mixed << -1 << ""
                                        << bigCrLf + mixed + lineSeparator + nbsp + mixed;
        // Caret 2 is after "a " in the first line. X is typed there, then Return inserts CR LF.
        QTest::newRow("big text, line split inside a paragraph") << bigCrLf << 2 << "X\n"
                                                                 << QStringLiteral("a X\r\n") + bigCrLf.mid(2);
        // Caret 21 starts the second line on screen, after 20 characters and 1 break. Backspace
        // removes the first line's CR LF, which sits at given offsets 20 and 21: left(20) +
        // mid(22).
        QTest::newRow("big text, lines joined inside a paragraph")
            << bigCrLf << 21 << "\b" << bigCrLf.left(20) + bigCrLf.mid(22);
        // The caret starts the next shown paragraph. Backspace joins the two lines across that
        // edge and removes the CR LF at paragraphEnd.
        QTest::newRow("big text, lines joined across paragraphs")
            << bigCrLf << shownParagraphEnd + 1 << "\b" << bigCrLf.left(paragraphEnd) + bigCrLf.mid(paragraphEnd + 2);
        // The caret is at the end of the paragraph's last line. "\r\nnew" goes in before the break
        // already there, so that break stays at the end of the new line.
        QTest::newRow("big text, line typed after a paragraph's last line")
            << bigCrLf << shownParagraphEnd << "\nnew"
            << bigCrLf.left(paragraphEnd) + QStringLiteral("\r\nnew") + bigCrLf.mid(paragraphEnd);
    }

    // What the user did not change comes back exactly; breaks typed follow the text's own.
    void textComesBackAsGiven()
    {
        QFETCH(QString, given);
        QFETCH(int, caret);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        // The record of the breaks follows every edit (a lost record is mended with a warning).
        QTest::failOnWarning(QRegularExpression(QStringLiteral("line breaks")));
        RecordingDelegate delegate;
        ComposerPanelController controller(sampleRequest(), given, {}, std::nullopt);
        controller.setComposerDelegate(&delegate);
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(controller.window()));
        ComposerTextView *editor = controller.textView();
        QTextCursor cursor = editor->textCursor();
        // The document counts one more character than it shows. Subtracting one puts the caret
        // after the last character.
        cursor.setPosition(caret < 0 ? editor->document()->characterCount() - 1 : caret);
        editor->setTextCursor(cursor);
        // Each character of keys is one key press, using the codes described in
        // textComesBackAsGiven_data.
        for (const QChar key : keys) {
            if (key == QLatin1Char('\n'))
                QTest::keyClick(editor, Qt::Key_Return);
            else if (key == QLatin1Char('\v'))
                QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
            else if (key == QLatin1Char('\b'))
                QTest::keyClick(editor, Qt::Key_Backspace);
            else if (key == QChar(0x7f))
                QTest::keyClick(editor, Qt::Key_Delete);
            else
                QTest::keyClicks(editor, QString(key));
        }
        QCOMPARE(controller.text(), expected);
        // The submitted text is checked too, not only text(), so both ways out give the same
        // characters.
        controller.submitPressed();
        QCOMPARE(delegate.submissions.size(), 1);
        QCOMPARE(delegate.submissions[0].text, expected);
        // Undoing every edit gives the text back as it came.
        while (editor->document()->isUndoAvailable())
            editor->undo();
        // The return to the given text is compared only for rows without Backspace or Delete;
        // those rows are still undone.
        if (!keys.contains(QLatin1Char('\b')) && !keys.contains(QChar(0x7f)))
            QCOMPARE(controller.text(), given);
    }

    void bigTextGoesInAndOutInPieces_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("asUtf8");
        // The document is filled 64 Ki units at a time, UTF-8 is decoded 64 KiB at a time, and
        // the text comes back out paragraph by paragraph: whatever such an edge cuts stays whole.
        constexpr int piece = 64 * 1024;
        // "a line\n" is 7 characters, repeated 2 × 65536 / 7 = 18724 times: 131068 characters,
        // close to two pieces.
        const QString lines = QStringLiteral("a line\n").repeated(2 * piece / 7);
        // piece − 1 characters put whatever follows at index piece − 1. Its second unit (the LF of
        // CR LF, the low surrogate, or é's second UTF-8 byte) therefore falls on the first edge.
        const QString ascii(piece - 1, QLatin1Char('x'));
        const QList<std::pair<const char *, QString>> texts{
            {"CR LF across a piece's edge", ascii + QStringLiteral("\r\n") + lines},
            {"surrogate pair across a piece's edge", ascii + QStringLiteral("\U0001F600") + lines},
            {"two-byte character across a UTF-8 piece's edge", ascii + QStringLiteral("\u00E9") + lines},
            {"CR LF lines with no-break spaces, CR at the end",
             QStringLiteral("one\u00A0line\r\n").repeated(2 * piece / 10) + QStringLiteral("\r")},
            {"line separators and a lone CR among lines", lines + QStringLiteral("\u2028x\ry\u2029z") + lines},
        };
        // Each text becomes two rows: one given as a QString, one as UTF-8 bytes.
        for (const auto &[name, text] : texts) {
            QTest::addRow("%s, UTF-16", name) << text << false;
            QTest::addRow("%s, UTF-8", name) << text << true;
        }
    }

    // A big text given a piece at a time, as the editor road gives it, comes back exactly,
    // through text() and through submit.
    void bigTextGoesInAndOutInPieces()
    {
        QFETCH(QString, given);
        QFETCH(bool, asUtf8);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("line breaks")));
        RecordingDelegate delegate;
        const QByteArray utf8 = given.toUtf8();
        // ChunkedText is built either by decoding the UTF-8 bytes or from the QString itself.
        ComposerPanelController controller(sampleRequest(), asUtf8 ? ChunkedText::fromUtf8(utf8) : ChunkedText(given),
                                           {}, std::nullopt);
        controller.setComposerDelegate(&delegate);
        // No window is shown: text() and submit must give the text back even before any layout.
        QCOMPARE(controller.text(), given);
        controller.submitPressed();
        QCOMPARE(delegate.submissions.size(), 1);
        QCOMPARE(delegate.submissions[0].text, given);
    }

    void longUnbrokenRunsBreakAnywhere_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<bool>("breaksAnywhere");
        // This run is one character longer than the limit.
        const QString run(ComposerTextView::longUnbrokenRun + 1, QLatin1Char('x'));
        // Prose is 22 characters with spaces, repeated 2000 times, so it wraps at word boundaries
        // however long it is.
        const QString prose = QStringLiteral("words that wrap whole ").repeated(2000);
        QTest::newRow("prose") << prose << QString() << false;
        // A run exactly as long as the limit keeps word wrapping, so only runs longer than the
        // limit switch the mode.
        QTest::newRow("a run just short of the limit")
            << run.left(ComposerTextView::longUnbrokenRun) << QString() << false;
        QTest::newRow("a long run among prose") << prose + run + prose << QString() << true;
        // The run arrives by paste after the prose loaded with word wrapping. The mode must switch
        // then too.
        QTest::newRow("a long run pasted later") << prose << run << true;
    }

    // A run without a space longer than the limit would take time in the square of its length
    // to break at word boundaries: the text then breaks anywhere, and its height is that of
    // the lines it fills.
    void longUnbrokenRunsBreakAnywhere()
    {
        QFETCH(QString, given);
        QFETCH(QString, pasted);
        QFETCH(bool, breaksAnywhere);
        ComposerPanelController controller(sampleRequest(), given, {}, std::nullopt);
        controller.showWindow();
        if (!pasted.isEmpty()) {
            // The clipboard is replaced, then paste() inserts the run at the caret.
            QGuiApplication::clipboard()->setText(pasted);
            controller.textView()->paste();
        }
        QCOMPARE(controller.textView()->wordWrapMode() == QTextOption::WrapAnywhere, breaksAnywhere);
        if (breaksAnywhere) {
            const QFontMetricsF metrics(controller.textView()->document()->defaultFont());
            const qreal width = controller.textView()->viewport()->width();
            // This is how many "x" fit on one line of the viewport. For example, 500 pixels over
            // an 8-pixel advance gives 62.
            const qsizetype columns = qsizetype(width / metrics.horizontalAdvance(QLatin1Char('x')));
            // Ceiling division: the lines the run alone needs. With a run of, say, 1001 and 62
            // columns: (1001 + 61) / 62 = 17.
            const qsizetype runLines = (ComposerTextView::longUnbrokenRun + 1 + columns - 1) / columns;
            // The check is "at least", since the prose around the run adds lines of its own.
            QVERIFY(controller.measuredContentTextHeight() >= runLines * lineHeight(controller));
        }
    }

    void decisionKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("submits");
        QTest::addColumn<int>("cancels");
        // Ctrl+Return submits, Ctrl+Period and Escape cancel, and Return alone only types a break.
        // The last two columns count the delegate calls expected.
        QTest::newRow("ctrl+return submits")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << 1 << 0;
        QTest::newRow("ctrl+period cancels")
            << int(Qt::Key_Period) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0 << 1;
        QTest::newRow("escape cancels") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::NoModifier) << 0 << 1;
        QTest::newRow("return types a line") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::NoModifier) << 0 << 0;
    }

    // The decisions work from the editor and from the buttons alike.
    void decisionKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, submits);
        QFETCH(int, cancels);
        // Every key is tried once in an editor composer and once in a quick task. Each pass gets a
        // fresh delegate, so the counts do not add up.
        for (bool editorMode : {true, false}) {
            RecordingDelegate delegate;
            ComposerPanelController controller(editorMode ? std::optional(sampleRequest()) : std::nullopt,
                                               QStringLiteral("text"), {}, std::nullopt);
            controller.setComposerDelegate(&delegate);
            controller.showWindow();
            QVERIFY(QTest::qWaitForWindowActive(controller.window()));
            // The click goes to the text view, not the panel, so the editor's own key handling
            // must pass the decision keys on.
            QTest::keyClick(controller.textView(), Qt::Key(key), modifiers);
            QCOMPARE(delegate.submissions.size(), submits);
            QCOMPARE(delegate.cancellations.size(), cancels);
        }
    }

    void buttonsReportDecisions()
    {
        RecordingDelegate delegate;
        ComposerPanelController controller(sampleRequest(), QStringLiteral("text"), {}, std::nullopt);
        controller.setComposerDelegate(&delegate);
        // The window is never shown: the buttons report to the delegate without it. Each click
        // gives exactly one call.
        controller.submitButton()->click();
        controller.cancelButton()->click();
        QCOMPARE(delegate.submissions.size(), 1);
        QCOMPARE(delegate.cancellations.size(), 1);
    }

    void closingReportsOneCancelUnlessTheDelegateCloses()
    {
        RecordingDelegate delegate;
        const ComposerRequest request = sampleRequest();
        {
            ComposerPanelController controller(request, QString(), {}, std::nullopt);
            controller.setComposerDelegate(&delegate);
            controller.showWindow();
            // A close marked as programmatic hides the window without telling the delegate of a
            // cancel.
            controller.setProgrammaticClose(true);
            controller.close();
            QVERIFY(!controller.window()->isVisible());
            QVERIFY(delegate.cancellations.isEmpty());
            // The flag is spent: the next close by other means is a cancel again.
            QVERIFY(!controller.isProgrammaticClose());
        }
        {
            ComposerPanelController controller(request, QString(), {}, std::nullopt);
            controller.setComposerDelegate(&delegate);
            controller.showWindow();
            // A close from outside the controller is a cancel, reported once.
            controller.window()->close(); // the window manager's close button, Alt+F4
            QCOMPARE(delegate.cancellations.size(), 1);
            // The cancel carries the request without its text, just as a submit does.
            QCOMPARE(delegate.cancellations[0], std::optional(request.withoutText()));
        }
    }

    void goneDelegateIsIgnored()
    {
        auto *delegate = new RecordingDelegate;
        ComposerPanelController controller(sampleRequest(), QStringLiteral("x"), {}, std::nullopt);
        controller.setComposerDelegate(delegate);
        // Deleting the delegate leaves the controller reporting none. The submit, cancel and close
        // that follow must run with no delegate.
        delete delegate;
        QVERIFY(!controller.composerDelegate());
        controller.submitPressed();
        controller.cancelPressed();
        controller.close();
    }

    void quickTaskWaitsUntilUsable()
    {
        selectBackend(QStringLiteral("codex")); // no model cache in this home: nothing usable
        RecordingDelegate delegate;
        ComposerPanelController waiting(std::nullopt, QStringLiteral("task"), {}, std::nullopt);
        waiting.setComposerDelegate(&delegate);
        // A quick task that is not usable is not ready, and submitPressed does not reach the
        // delegate.
        QVERIFY(!waiting.isReady());
        waiting.submitPressed();
        QVERIFY(delegate.submissions.isEmpty());

        selectBackend(QStringLiteral("claude"));
        // A quick task has no request, so its submission carries only the text, the attachments
        // and perhaps a preset.
        ComposerPanelController ready(std::nullopt, QStringLiteral("task"), {attachment("/tmp/a.txt")}, std::nullopt);
        ready.setComposerDelegate(&delegate);
        QVERIFY(ready.isReady());
        ready.submitPressed();
        QCOMPARE(delegate.submissions.size(), 1);
        QCOMPARE(delegate.submissions[0].attachments.size(), 1);
        QVERIFY(!delegate.submissions[0].request);
    }

    void framePersistence_data()
    {
        QTest::addColumn<bool>("editorMode");
        QTest::newRow("quick task") << false;
        QTest::newRow("editor") << true;
    }

    // Only a quick-task panel remembers its frame, and only once it has been placed.
    void framePersistence()
    {
        QFETCH(bool, editorMode);
        auto &defaults = UserDefaults::standard();
        ComposerPanelController controller(editorMode ? std::optional(sampleRequest()) : std::nullopt, QString(), {},
                                           std::nullopt);
        controller.showWindow();
        // The frame is changed before the initial placement is complete. After the 20 ms wait,
        // still nothing is stored.
        ScreenSpace::setFrame(controller.window(), QRectF(100, 200, 600, controller.window()->height()));
        QTest::qWait(20);
        QVERIFY(!defaults.contains(ScratchWindowFrameStore::settingsKey));

        // Only after this call does a later move count as a frame worth keeping.
        controller.completeInitialPlacement();
        ScreenSpace::setFrame(controller.window(), QRectF(140, 220, 640, controller.window()->height()));
        QTest::qWait(20);
        // The frame is checked after the close has returned.
        controller.setProgrammaticClose(true);
        controller.close();
        if (editorMode) {
            QVERIFY(!defaults.contains(ScratchWindowFrameStore::settingsKey));
        } else {
            // The stored string is parsed back into a rectangle. It must match the last frame set:
            // x 140 and width 640, not the earlier 100 and 600.
            const QRectF saved =
                ScratchWindowFrameStore::rectFromString(*defaults.string(ScratchWindowFrameStore::settingsKey));
            QCOMPARE(saved, ScreenSpace::frame(controller.window()));
            QCOMPARE(saved.x(), 140.0);
            QCOMPARE(saved.width(), 640.0);
        }
    }

    void heightFollowsTheText_data()
    {
        QTest::addColumn<bool>("editorMode");
        QTest::addColumn<QString>("backend");
        // Worked totals: editor 46, so the one-line height is 70. Quick task 103, so 127. Quick
        // task waiting 98, so 122.
        QTest::addColumn<qreal>("chrome"); // everything but the text
        // editor: 8 above, 8 + 22 + 8 below; quick task: title row 22 + 6 + 8 above
        QTest::newRow("editor") << true << "claude" << qreal(8 + 8 + 22 + 8);
        // A usable quick-task composer shows the strip's drop zone (24) 5 below the text.
        QTest::newRow("quick task") << false << "claude" << qreal(22 + 6 + 8 + 5 + 24 + 8 + 22 + 8);
        // Not yet usable: room for the availability notice instead of the strip.
        QTest::newRow("quick task waiting") << false << "codex" << qreal(22 + 6 + 8 + 32 + 22 + 8);
    }

    void heightFollowsTheText()
    {
        QFETCH(bool, editorMode);
        QFETCH(QString, backend);
        QFETCH(qreal, chrome);
        selectBackend(backend);
        ComposerPanelController controller(editorMode ? std::optional(sampleRequest()) : std::nullopt, QString(), {},
                                           std::nullopt);
        ComposerPanel *panel = controller.window();
        controller.showWindow();
        // The width is fixed at 520, so the wrapping, and thus the height, depends only on the
        // text.
        ScreenSpace::setFrame(panel, QRectF(100, 150, 520, panel->height()));
        controller.completeInitialPlacement();
        // 24 is the least room the text gets, even with no text.
        QTRY_COMPARE(qreal(panel->height()), chrome + 24); // one line at least
        QCOMPARE(controller.minimumWindowHeight(), chrome + 24);

        const qreal line = lineHeight(controller);
        // minY of the frame is the edge that must stay put while the height changes.
        const qreal bottom = minY(ScreenSpace::frame(panel));
        controller.textView()->setPlainText(lines(5));
        QTRY_COMPARE(qreal(panel->height()), chrome + qMax<qreal>(24, 5 * line + 4));
        QCOMPARE(minY(ScreenSpace::frame(panel)), bottom); // grew upwards

        // The visible text stops at 32 lines; beyond that it scrolls.
        controller.textView()->setPlainText(lines(32));
        // Thirty-two lines still fit without a scroll bar.
        QTRY_COMPARE(qreal(panel->height()), chrome + 32 * line + 4);
        QCOMPARE(controller.textView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // At 60 lines the height stays at the 32-line cap, and the scroll bar turns on instead.
        controller.textView()->setPlainText(lines(60));
        QTRY_COMPARE(controller.textView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(qreal(panel->height()), chrome + 32 * line + 4);
        QCOMPARE(minY(ScreenSpace::frame(panel)), bottom);

        // Going back to 2 lines turns the scroll bar off and shrinks the panel, again keeping its
        // minY.
        controller.textView()->setPlainText(lines(2));
        QTRY_COMPARE(controller.textView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(qreal(panel->height()), chrome + qMax<qreal>(24, 2 * line + 4));
        QCOMPARE(minY(ScreenSpace::frame(panel)), bottom);
    }

    void heightIsTheEditorsOwn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("panelWidth");
        const QString words = QStringLiteral("wrapping words, some longer than others: documentation ");
        QTest::newRow("a paragraph that wraps") << words.repeated(20) << qreal(520);
        // Longer than the piece of a paragraph that the measure lays out first.
        QTest::newRow("a paragraph longer than a measured piece") << words.repeated(36) << qreal(1100);
        QTest::newRow("tabs and wide characters")
            << QStringLiteral("\t漢字かな混じり text ").repeated(40) << qreal(400);
        QTest::newRow("empty paragraphs") << QStringLiteral("\n\n\nlast") << qreal(520);
        QTest::newRow("no-break spaces and a line separator")
            << (QStringLiteral("a\u00a0b ").repeated(100) + QChar(0x2028) + QStringLiteral("after")) << qreal(520);
    }

    // The automatic height is the height the editor lays the text out at (plus its gaps).
    void heightIsTheEditorsOwn()
    {
        QFETCH(QString, text);
        QFETCH(qreal, panelWidth);
        ComposerPanelController controller(sampleRequest(), text, {}, std::nullopt);
        ComposerPanel *panel = controller.window();
        controller.showWindow();
        ScreenSpace::setFrame(panel, QRectF(50, 100, panelWidth, panel->height()));
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        ComposerTextView *editor = controller.textView();
        // Adds up what the document layout gives for every paragraph, adds the inset top and
        // bottom, rounds up, and keeps at least 24. This mirrors how the controller's measure is
        // compared.
        const auto editorHeight = [editor] {
            qreal height = 0;
            for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
                height += editor->document()->documentLayout()->blockBoundingRect(block).height();
            return qMax<qreal>(24, std::ceil(height + 2 * ComposerTextView::verticalInset));
        };
        // Waits until the metrics were worked out for the viewport's present width, so the heights
        // compared below match that width.
        QTRY_COMPARE(controller.lastAppliedLayoutMetrics()->contentWidth, qreal(editor->viewport()->width()));
        QVERIFY(!controller.lastAppliedLayoutMetrics()->showsVerticalScroller);
        // The text wraps to more than two lines, so a measure that counted only paragraphs would
        // fail the comparison below.
        QVERIFY(editorHeight() > 2 * lineHeight(controller)); // the text wraps
        // The applied layout height and the controller's own measure must both equal the editor's
        // layout.
        QCOMPARE(controller.lastAppliedLayoutMetrics()->contentHeight, editorHeight());
        QCOMPARE(controller.measuredContentTextHeight(), editorHeight());
    }

    // A text of thousands of paragraphs opens with the caret after its end and in view, and
    // only the paragraphs around what is shown are laid out, then and after typing.
    void bigTextIsLaidOutOnlyWhereShown()
    {
        const QString text = lines(20000);
        ComposerPanelController controller(sampleRequest(), text, {}, std::nullopt);
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        ComposerTextView *editor = controller.textView();
        // Counts paragraphs that have lines. A paragraph that was never laid out has none.
        const auto laidOutParagraphs = [editor] {
            int count = 0;
            for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
                count += block.layout()->lineCount() > 0 ? 1 : 0;
            return count;
        };
        QCOMPARE(editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // The caret starts after the last character.
        QCOMPARE(editor->textCursor().position(), editor->document()->characterCount() - 1);
        QVERIFY(editor->viewport()->rect().contains(editor->cursorRect()));
        // At most twice the visible line cap may be laid out, out of 20000 lines.
        QVERIFY2(laidOutParagraphs() <= 2 * ComposerLayout::maxVisibleLines,
                 qPrintable(QString::number(laidOutParagraphs())));

        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("more"));
        // Lets the layout and scrolling triggered by the typing run before the checks.
        QCoreApplication::processEvents();
        QVERIFY(editor->viewport()->rect().contains(editor->cursorRect()));
        QVERIFY2(laidOutParagraphs() <= 2 * ComposerLayout::maxVisibleLines,
                 qPrintable(QString::number(laidOutParagraphs())));
        // The typed break is LF, as lines() uses LF throughout.
        QCOMPARE(controller.text(), text + QStringLiteral("\nmore"));
    }

    // A big text shows several lines to a paragraph; the scroll bar and the wheel still go by
    // lines where the text is not laid out yet, also after the editor's width changed.
    void bigTextScrollsByLines()
    {
        const int count = 20000;
        ComposerPanelController controller(sampleRequest(), lines(count), {}, std::nullopt);
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        ComposerTextView *editor = controller.textView();
        // Fewer paragraphs than half the lines: the lines are grouped several to a paragraph.
        QVERIFY(editor->document()->blockCount() < count / 2);
        const auto topLine = [editor] {
            QTextCursor line = editor->cursorForPosition(QPoint(2, 2));
            line.movePosition(QTextCursor::StartOfLine);
            line.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
            return line.selectedText().section(QLatin1Char(' '), 1).toInt();
        };
        // Each notch is one upward wheel step of 120, sent straight to the viewport.
        const auto scrollUp = [editor](int notches) {
            for (int i = 0; i < notches; ++i) {
                const QPointF inside(10, 10);
                QWheelEvent wheel(inside, editor->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(editor->viewport(), &wheel);
            }
        };
        // The first pass keeps the width. The second makes the editor 80 narrower, which lays
        // everything out again.
        for (const int width : {0, 80}) {
            if (width > 0) {
                // A new width lays everything out anew.
                const int before = editor->viewport()->width();
                editor->resize(editor->width() - width, editor->height());
                QCOMPARE(editor->viewport()->width(), before - width);
                // After the resize the view goes back to the end, so the scroll up starts at the
                // bottom as in the first pass.
                editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
            }
            // The scroll range is kept in lines, so its maximum stays near the line count and not
            // the paragraph count.
            QVERIFY2(editor->verticalScrollBar()->maximum() > count - 2 * ComposerLayout::maxVisibleLines,
                     qPrintable(QString::number(editor->verticalScrollBar()->maximum())));
            const int before = topLine();
            // Enough notches to cross three paragraphs' worth of lines. For example, 8 lines per
            // paragraph and 3 lines per notch give 24 / 3 = 8 notches.
            const int notches = 3 * ExactText::linesPerParagraph / QApplication::wheelScrollLines();
            scrollUp(notches);
            // Each notch must move the top line by exactly wheelScrollLines lines.
            QCOMPARE(topLine(), before - notches * QApplication::wheelScrollLines());
        }
    }

    void typingGrowsThePanel()
    {
        ComposerPanelController controller(sampleRequest(), QString(), {}, std::nullopt);
        ComposerPanel *panel = controller.window();
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        controller.completeInitialPlacement();
        const QRectF before = ScreenSpace::frame(panel);
        // Six Returns add six empty lines, more than the one-line least height holds.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(controller.textView(), Qt::Key_Return);
        QTRY_VERIFY(ScreenSpace::frame(panel).height() > before.height());
        // The panel grows while its minY edge stays where it was.
        QCOMPARE(minY(ScreenSpace::frame(panel)), minY(before));
    }

    void movedPanelKeepsItsNewBottomEdge()
    {
        ComposerPanelController controller(sampleRequest(), QString(), {}, std::nullopt);
        ComposerPanel *panel = controller.window();
        controller.showWindow();
        ScreenSpace::setFrame(panel, QRectF(100, 100, 520, panel->height()));
        controller.completeInitialPlacement();
        QTest::qWait(10);

        // The user drags the panel elsewhere.
        ScreenSpace::setFrame(panel, QRectF(160, 260, 520, panel->height()));
        // After the drag, the anchor for the automatic height follows the panel's new minY of 260.
        QTRY_COMPARE(controller.automaticHeightAnchorY(), std::optional<qreal>(260));
        controller.textView()->setPlainText(lines(4));
        // 70 is one line in an editor panel (46 of chrome plus 24), so this means the panel grew
        // for the four lines.
        QTRY_VERIFY(panel->height() > 70);
        // The growth keeps the dragged position on both axes.
        QCOMPARE(minY(ScreenSpace::frame(panel)), 260.0);
        QCOMPARE(minX(ScreenSpace::frame(panel)), 160.0);
    }

    void widthDragIsClampedAndKeepsTheHeight_data()
    {
        QTest::addColumn<int>("edge");
        QTest::addColumn<int>("pointerDelta");
        QTest::addColumn<qreal>("expectedWidth");
        QTest::addColumn<qreal>("expectedX");
        // The panel starts at x 200, 520 wide.
        QTest::newRow("right edge wider") << int(Qt::RightEdge) << 100 << 620.0 << 200.0;
        // 520 − 400 = 120 is below the least width, so the result is 360.
        QTest::newRow("right edge below minimum") << int(Qt::RightEdge) << -400 << 360.0 << 200.0;
        // 520 + 900 = 1420 is above the most width, so the result is 1100.
        QTest::newRow("right edge above maximum") << int(Qt::RightEdge) << 900 << 1100.0 << 200.0;
        // A left-edge drag keeps the right edge at 720: 520 + 60 = 580 wide at x 140.
        QTest::newRow("left edge keeps the right edge") << int(Qt::LeftEdge) << -60 << 580.0 << 140.0;
        // 520 − 300 = 220 is raised to 360, and x = 720 − 360 = 360, so the right edge still
        // stays.
        QTest::newRow("left edge below minimum") << int(Qt::LeftEdge) << 300 << 360.0 << 360.0;
    }

    void widthDragIsClampedAndKeepsTheHeight()
    {
        QFETCH(int, edge);
        QFETCH(int, pointerDelta);
        QFETCH(qreal, expectedWidth);
        QFETCH(qreal, expectedX);
        ComposerPanelController controller(sampleRequest(), lines(3), {}, std::nullopt);
        ComposerPanel *panel = controller.window();
        controller.showWindow();
        ScreenSpace::setFrame(panel, QRectF(200, 100, 520, panel->height()));
        controller.completeInitialPlacement();
        QTRY_VERIFY(controller.lastAppliedLayoutMetrics());
        // The height is read once the layout metrics exist. The drag must leave it as it is.
        const qreal height = panel->height();

        // The widget at x 2, halfway down, is the one the press goes to.
        QWidget *background = panel->childAt(QPoint(2, panel->height() / 2));
        QVERIFY(background);
        const QPoint start =
            edge == Qt::LeftEdge ? QPoint(1, panel->height() / 2) : QPoint(panel->width() - 2, panel->height() / 2);
        QTest::mousePress(background, Qt::LeftButton, {}, background->mapFrom(panel, start));
        // The move carries the held left button and is sent to the same widget as the press, so it
        // continues the drag.
        QMouseEvent move(QEvent::MouseMove, background->mapFrom(panel, start + QPoint(pointerDelta, 0)),
                         panel->mapToGlobal(start + QPoint(pointerDelta, 0)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(background, &move);
        QCOMPARE(ScreenSpace::frame(panel).width(), expectedWidth);
        QCOMPARE(minX(ScreenSpace::frame(panel)), expectedX);
        QCOMPARE(qreal(panel->height()), height);
        // The release is sent only after the checks, so they see the frame during the drag.
        QTest::mouseRelease(background, Qt::LeftButton, {}, background->mapFrom(panel, start));
    }
};

QTEST_MAIN(ComposerControllerTest)
#include "tst_composercontroller.moc"
