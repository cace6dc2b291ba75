// SPDX-License-Identifier: MIT
#include "../agents/RecordedSpeech.h"

#include "agents/AppSettings.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/ComposerTextView.h"
#include "composer/ComposerVoiceDictation.h"
#include "composer/PanelDecorationView.h"
#include "composer/VoicePromptWaveformOverlayView.h"
#include "platform/audio/AudioInput.h"
#include "../support/TestHome.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace lumora;
using State = VoicePromptBuilder::State;

namespace {

const QString fixtures = qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/quicktasks/");
// Decoding is several times slower than real time on a loaded machine.
constexpr int decodeTimeout = 240000;

// Counts the cancellations a composer reports.
class CancelCounter final : public QObject, public ComposerPanelControllerDelegate {
public:
    // Raised only by the cancel callback; the last test expects it to be 0 after the first Escape
    // and 1 after the second.
    int cancellations = 0;

    // Submissions are ignored, since these tests never submit the composer.
    void composerPanelControllerDidSubmit(ComposerPanelController *, const QString &, const QList<ScratchAttachment> &,
                                          const std::optional<QuickTaskPreset> &,
                                          const std::optional<ComposerRequest> &) override
    {
    }
    // Returns a default-constructed future because remote terminal submission is not exercised
    // here.
    QFuture<void> submitRemoteTerminalText(const QString &, ComposerPanelController *, const ComposerRequest &) override
    {
        return {};
    }
    void composerPanelControllerDidCancel(ComposerPanelController *, const std::optional<ComposerRequest> &) override
    {
        ++cancellations;
    }
};

} // namespace

// A composer dictating recorded speech (the test's WAV file stands in for the microphone)
// through the real builder, recogniser and a stand-in assistant, driven by its voice button
// and its dictation shortcut.
class ComposerDictationTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test and points the composer at the fake assistant and the recorded
    // speech through environment variables.
    void initTestCase();
    void init();
    void cleanup();
    void buttonAndShortcutDictateAtTheCaret();
    void failedRewriteInsertsTheTranscriptOverTheSelection();
    void escapeWhileRecordingDraftsInsteadOfCancelling();
    void escapeWhileDraftingKeepsTheTranscript();

private:
    ComposerPanelController *makeComposer(const QString &text, int selectionStart, int selectionEnd);
    void recordUntilCaptured(ComposerPanelController &composer);

    // Temporary home entered for the whole run; the work folder, WAV file, record file and pid
    // file all live under it.
    lumora::test::TestHome m_root;
    // Owns the composer under test; makeComposer replaces it and cleanup closes and destroys it.
    std::unique_ptr<ComposerPanelController> m_composer;
};

void ComposerDictationTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_root.enter();
    qputenv("SHELL", "/bin/sh");
    // Routes the assistant launch to the fake-assistant fixture, whose behaviour each test picks
    // through the FAKE_AGENT_* variables.
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(fixtures + QStringLiteral("fake-assistant")));
    QDir().mkpath(m_root.filePath("work"));
    const QString speech = m_root.filePath("goforward.wav");
    // The WAV is built from the raw fixture; its file name is what recordUntilCaptured later
    // expects as the overlay's input source name.
    QVERIFY(RecordedSpeech::writeWav(speech, RecordedSpeech::samplesOf(QStringLiteral("goforward.raw"))));
    // AudioInput reads this file in place of the microphone.
    qputenv(AudioInput::testRecordingVariable, QFile::encodeName(speech));
    // The decoder at half real time, as on a busy machine: every word must still come back.
    qputenv(SpeechRecognizer::testDecoderPaceVariable, "0.5");
    // Selects the Claude backend, matching the CLAUDE_BIN_PATH override set above.
    AppSettings::setQuickTaskCLIBackend(QuickTaskCLIBackend::Claude);
}

// Runs before each test and resets the scenario to rewrite-echo, because some tests override
// FAKE_AGENT_SCENARIO.
void ComposerDictationTest::init()
{
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/rewrite-echo")));
    // The fake assistant writes what it saw to this file; the first test reads it back to check
    // the working folder.
    qputenv("FAKE_AGENT_RECORD", QFile::encodeName(m_root.filePath("record")));
}

// Marks the close as programmatic before closing, then drops the controller so the next test
// starts with a fresh composer.
void ComposerDictationTest::cleanup()
{
    if (m_composer) {
        m_composer->setProgrammaticClose(true);
        m_composer->close();
    }
    m_composer.reset();
}

// Builds and shows a composer holding text, with the anchor at selectionStart and the cursor at
// selectionEnd; equal values give a plain caret.
ComposerPanelController *ComposerDictationTest::makeComposer(const QString &text, int selectionStart, int selectionEnd)
{
    ComposerRequest request;
    request.id = QUuid::createUuid();
    // The folder is padded with spaces and a newline, yet the record check in
    // buttonAndShortcutDictateAtTheCaret expects the canonical path, so that padding must not
    // reach the assistant.
    request.cwd = QStringLiteral("  ") + m_root.filePath("work") + QStringLiteral("\n");
    // The returned raw pointer stays valid only until cleanup resets m_composer.
    m_composer = std::make_unique<ComposerPanelController>(request, text, QList<ScratchAttachment>{}, std::nullopt);
    m_composer->showWindow();
    QTextCursor cursor = m_composer->textView()->textCursor();
    cursor.setPosition(selectionStart);
    cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
    m_composer->textView()->setTextCursor(cursor);
    return m_composer.get();
}

// Waits for recording to start, checks the overlay, tint and tooltip, then waits until every audio
// block of the recording has been captured.
void ComposerDictationTest::recordUntilCaptured(ComposerPanelController &composer)
{
    ComposerVoiceDictation &dictation = *composer.dictation();
    QTRY_COMPARE(dictation.builder().state(), State::Recording);
    VoicePromptWaveformOverlayView *overlay = composer.window()->waveformOverlayView();
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->inputSourceName(), QStringLiteral("goforward.wav"));
    QVERIFY(composer.window()->decorationView()->showsRecordingTint());
    QCOMPARE(composer.voicePromptButton()->toolTip(), QStringLiteral("Stop recording and build a prompt draft"));
    // The waveform moves; the stop comes as soon as the whole recording has been captured
    // (one level sample a block), long before the slowed decoder is through with it.
    const qsizetype blocks = (RecordedSpeech::samplesOf(QStringLiteral("goforward.raw")).size() / 2 + 1023) / 1024;
    QTRY_COMPARE_WITH_TIMEOUT(overlay->samples().size(), blocks, decodeTimeout);
}

// Starts with the button and stops with the shortcut; the caret sits after "Robot, " so the
// dictation fills the gap before the period.
void ComposerDictationTest::buttonAndShortcutDictateAtTheCaret()
{
    ComposerPanelController *composer = makeComposer(QStringLiteral("Robot, . Thanks"), 7, 7);
    QVERIFY(QTest::qWaitForWindowExposed(composer->window()));
    QVERIFY(composer->voicePromptButton()->isEnabled());
    QCOMPARE(composer->voicePromptButton()->toolTip(), QStringLiteral("Dictate a prompt draft"));

    QTest::mouseClick(composer->voicePromptButton(), Qt::LeftButton);
    recordUntilCaptured(*composer);

    // The dictation shortcut (Ctrl+R) stops and drafts.
    QTest::keyClick(composer->textView(), Qt::Key_R, Qt::ControlModifier);
    // While processing, the voice button is hidden and the overlay shows a processing title.
    QTRY_COMPARE(composer->dictation()->builder().state(), State::Processing);
    QVERIFY(composer->voicePromptButton()->isHidden());
    QVERIFY(composer->window()->waveformOverlayView()->processingTitle().has_value());

    QTRY_COMPARE_WITH_TIMEOUT(composer->dictation()->builder().state(), State::Idle, decodeTimeout);
    QCOMPARE(composer->text(), QStringLiteral("Robot, go forward ten meters. Thanks"));
    // The 21-character "go forward ten meters" is inserted at position 7, leaving the caret at 7 +
    // 21 = 28.
    QCOMPARE(composer->textView()->textCursor().position(), 28);
    QVERIFY(composer->window()->waveformOverlayView()->isHidden());
    QVERIFY(!composer->window()->decorationView()->showsRecordingTint());
    QVERIFY(composer->voicePromptButton()->isVisible());

    // The rewrite ran in the request's folder.
    QFile record(m_root.filePath("record"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(record.readAll().contains("cwd=" + QFile::encodeName(QDir(m_root.filePath("work")).canonicalPath())));
}

// The assistant exits with status 1 after printing two error lines, so the raw transcript replaces
// the selected "REPLACE ME" (positions 5 to 15) and a sheet explains why.
void ComposerDictationTest::failedRewriteInsertsTheTranscriptOverTheSelection()
{
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/exit-status")));
    qputenv("FAKE_AGENT_EXIT", "1");
    qputenv("FAKE_AGENT_STDERR_LINES", "2");
    ComposerPanelController *composer = makeComposer(QStringLiteral("Then REPLACE ME please"), 5, 15);
    QVERIFY(QTest::qWaitForWindowExposed(composer->window()));
    // Starts with the shortcut and stops with the button, the reverse of the first test.
    QTest::keyClick(composer->textView(), Qt::Key_R, Qt::ControlModifier);
    recordUntilCaptured(*composer);
    QTest::mouseClick(composer->voicePromptButton(), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(composer->dictation()->builder().state(), State::Idle, decodeTimeout);
    // These variables are cleared here because init resets only the scenario and record paths.
    qunsetenv("FAKE_AGENT_EXIT");
    qunsetenv("FAKE_AGENT_STDERR_LINES");
    QCOMPARE(composer->text(), QStringLiteral("Then go forward ten meters please"));
    QMessageBox *sheet = composer->window()->findChild<QMessageBox *>();
    QVERIFY(sheet);
    QCOMPARE(sheet->text(), QStringLiteral("Inserted the raw transcript."));
    // The expected text holds the two error lines joined by " | ", followed by the explanation.
    QCOMPARE(sheet->informativeText(),
             QStringLiteral(
                 "problem 1 | problem 2\n\nThe dictated transcript was inserted so you can keep editing it manually."));
    // Closed so that no sheet is left open for cleanup.
    sheet->close();
}

// Escape during recording stops and drafts; the window stays visible, and with empty text the
// echoed rewrite leaves only the transcript.
void ComposerDictationTest::escapeWhileRecordingDraftsInsteadOfCancelling()
{
    ComposerPanelController *composer = makeComposer(QString(), 0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(composer->window()));
    QTest::mouseClick(composer->voicePromptButton(), Qt::LeftButton);
    recordUntilCaptured(*composer);
    QTest::keyClick(composer->textView(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(composer->dictation()->builder().state(), State::Idle, decodeTimeout);
    QCOMPARE(composer->text(), QStringLiteral("go forward ten meters"));
    QVERIFY(composer->window()->isVisible());
}

void ComposerDictationTest::escapeWhileDraftingKeepsTheTranscript()
{
    // An assistant that never answers, not even to interrupt and terminate.
    qputenv("FAKE_AGENT_SCENARIO", QFile::encodeName(fixtures + QStringLiteral("scenarios/stubborn")));
    // Removed first so the size wait below only sees pids written in this run.
    const QString pids = m_root.filePath("pids");
    QFile::remove(pids);
    qputenv("FAKE_AGENT_PIDS", QFile::encodeName(pids));
    ComposerPanelController *composer = makeComposer(QStringLiteral("Robot, "), 7, 7);
    CancelCounter delegate;
    composer->setComposerDelegate(&delegate);
    QVERIFY(QTest::qWaitForWindowExposed(composer->window()));
    QTest::mouseClick(composer->voicePromptButton(), Qt::LeftButton);
    recordUntilCaptured(*composer);
    QTest::mouseClick(composer->voicePromptButton(), Qt::LeftButton);
    // A non-empty pid file shows the assistant has started, so the builder is drafting when Escape
    // arrives.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(pids).size() > 0, decodeTimeout);
    QCOMPARE(composer->window()->waveformOverlayView()->processingTitle().value_or(QString()),
             QStringLiteral("Drafting"));

    // The first Escape stops the rewrite and inserts what was dictated, without a sheet.
    QTest::keyClick(composer->textView(), Qt::Key_Escape);
    QTRY_COMPARE(composer->dictation()->builder().state(), State::Idle);
    QCOMPARE(composer->text(), QStringLiteral("Robot, go forward ten meters"));
    QVERIFY(!composer->window()->findChild<QMessageBox *>());
    // Escape during drafting must not reach the delegate as a cancellation.
    QCOMPARE(delegate.cancellations, 0);
    QFile file(pids);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // kill with signal 0 only probes a pid; the loop waits until each recorded assistant process
    // is gone, even though it ignores interrupt and terminate.
    for (const QByteArray &pid : file.readAll().trimmed().split(' '))
        QTRY_VERIFY(::kill(pid.toInt(), 0) != 0);

    // The second cancels the composer as ever.
    QTest::keyClick(composer->textView(), Qt::Key_Escape);
    // With dictation idle, Escape reaches the normal cancel path and the delegate sees one
    // cancellation.
    QCOMPARE(delegate.cancellations, 1);
    // Detached because the delegate is a local that dies before cleanup closes the composer.
    composer->setComposerDelegate(nullptr);
}

QTEST_MAIN(ComposerDictationTest)
#include "tst_composerdictation.moc"
