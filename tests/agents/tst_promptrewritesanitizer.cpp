// SPDX-License-Identifier: MIT
#include "agents/voice/PromptRewriteOutputSanitizer.h"
#include "agents/voice/VoicePromptDraftError.h"

#include <QTest>

using namespace lumora;

// Table-driven checks of PromptRewriteOutputSanitizer and VoicePromptDraftError: each _data slot
// fills named columns with rows, and QTest runs the matching slot once per row, fetching those
// columns by name. cleaning covers stripping of code fences and leading labels from a model's
// answer, fallback covers which answers are treated as a non-prompt, collapsedTranscript covers
// whitespace folding of a raw transcript, and draftErrorMessages checks the message and transcript
// carried by each error factory.
class PromptRewriteSanitizerTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleaning_data();
    void cleaning();
    void fallback_data();
    void fallback();
    void collapsedTranscript();
    void draftErrorMessages();
};

void PromptRewriteSanitizerTest::cleaning_data()
{
    // Column names must match the QFETCH and QTEST names in cleaning(), or QTest fails the row at
    // run time.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("fence and label around a task") << QStringLiteral("```text\nPrompt: Add a retry to the upload.\n```")
                                                   << QStringLiteral("Add a retry to the upload.");
    QTest::newRow("two labels in a row") << QStringLiteral("Here is the prompt:\nPrompt: Rename the module.")
                                         << QStringLiteral("Rename the module.");
    QTest::newRow("labels in any letter case") << QStringLiteral("FINAL PROMPT:   fix it") << QStringLiteral("fix it");
    // With U+2019 in place of an ASCII apostrophe the label is expected to survive, so the answer
    // comes back unchanged.
    QTest::newRow("typographic apostrophe keeps the label") << QStringLiteral("Sure, here\u2019s the prompt: do it")
                                                            << QStringLiteral("Sure, here\u2019s the prompt: do it");
    // A fence is removed only as an opening line; a lone closing fence after the text is expected
    // to stay.
    QTest::newRow("closing fence alone stays") << QStringLiteral("Do it\n```") << QStringLiteral("Do it\n```");
    QTest::newRow("indented opening fence")
        << QStringLiteral("  ```\nline one\n\nline two") << QStringLiteral("line one\n\nline two");
    // When nothing but fences and labels remains, the expected result is a null QString.
    QTest::newRow("fence and labels only") << QStringLiteral("```\nPrompt:\n```") << QString();
    QTest::newRow("a fence line alone") << QStringLiteral("```") << QString();
    QTest::newRow("label in the middle stays")
        << QStringLiteral("Write the Prompt: section") << QStringLiteral("Write the Prompt: section");
}

void PromptRewriteSanitizerTest::cleaning()
{
    QFETCH(QString, answer);
    // QTEST fetches the "cleaned" column itself and compares, so no separate QFETCH is needed for
    // it.
    QTEST(PromptRewriteOutputSanitizer::clean(answer), "cleaned");
}

void PromptRewriteSanitizerTest::fallback_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("a prompt") << QStringLiteral("Add tests for the parser.") << false;
    QTest::newRow("refusal with typographic apostrophe")
        << QStringLiteral("This note doesn\u2019t contain a task.") << true;
    QTest::newRow("phrase across a line break") << QStringLiteral("There is no\n  task here") << true;
    QTest::newRow("speaker description in capitals") << QStringLiteral("THE SPEAKER IS thinking aloud") << true;
    // The possessive "speaker's" must not count as the speaker phrase; such text is a real
    // request.
    QTest::newRow("speaker's possessive is a prompt")
        << QStringLiteral("The speaker's volume slider should persist") << false;
    // The prefix is expected to match only with the space after it, so the bare text "someone is"
    // stays a prompt.
    QTest::newRow("prefix needs its space") << QStringLiteral("someone is") << false;
    QTest::newRow("description after leading spaces") << QStringLiteral("   It seems to be a grocery list") << true;
    QTest::newRow("as an AI") << QStringLiteral("As an AI, I cannot know that.") << true;
    // The same prefix later in a sentence does not trigger fallback; only a match at the start
    // does.
    QTest::newRow("prefix only at the start") << QStringLiteral("Check whether someone is logged in") << false;
}

void PromptRewriteSanitizerTest::fallback()
{
    QFETCH(QString, answer);
    QTEST(PromptRewriteOutputSanitizer::requiresFallback(answer), "fallsBack");
}

void PromptRewriteSanitizerTest::collapsedTranscript()
{
    QCOMPARE(PromptRewriteOutputSanitizer::fallbackPrompt(QStringLiteral("  go   forward\n ten\tmeters  ")),
             QStringLiteral("go forward ten meters"));
    // Input of whitespace alone collapses to an empty result, not to a single space.
    QCOMPARE(PromptRewriteOutputSanitizer::fallbackPrompt(QStringLiteral(" \n\t ")), QString());
}

void PromptRewriteSanitizerTest::draftErrorMessages()
{
    QCOMPARE(VoicePromptDraftError::recordingFailed(QStringLiteral("Could not start microphone capture.")).message(),
             QStringLiteral("Could not start microphone capture."));
    // promptRewriteFailed carries the transcript as well as the message; the two are checked
    // separately below.
    const auto rewrite =
        VoicePromptDraftError::promptRewriteFailed(QStringLiteral("fix the build"), QStringLiteral("boom"));
    QCOMPARE(rewrite.message(), QStringLiteral("boom"));
    QCOMPARE(rewrite.transcript(), QStringLiteral("fix the build"));
    QCOMPARE(VoicePromptDraftError::emptyTranscription().message(), QStringLiteral("No speech was transcribed."));
}

QTEST_GUILESS_MAIN(PromptRewriteSanitizerTest)
#include "tst_promptrewritesanitizer.moc"
