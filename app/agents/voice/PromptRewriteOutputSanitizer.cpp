// SPDX-License-Identifier: MIT
#include "agents/voice/PromptRewriteOutputSanitizer.h"

#include <QRegularExpression>

#include <algorithm>

namespace lumora::PromptRewriteOutputSanitizer {
namespace {

const QRegularExpression &whiteSpaceRun()
{
    // Compiled once. The Unicode option lets \s match non-ASCII white space as well.
    static const QRegularExpression expression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

bool isFenceLine(const QString &line)
{
    // Any line whose trimmed start is three backticks counts, so a fence with a language tag such
    // as "```text" is recognised.
    return line.trimmed().startsWith(QStringLiteral("```"));
}

QString words(const QString &text)
{
    // Collapses every white-space run, line breaks included, into one space and drops space at
    // both ends: "a\n\t b " becomes "a b".
    return text.split(whiteSpaceRun(), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

} // namespace

// Each label is compared case-insensitively with the start of the cleaned text; clean keeps
// stripping until none matches.
const QStringList &leadingLabels()
{
    static const QStringList labels{
        QStringLiteral("Prompt:"),
        QStringLiteral("Rewritten prompt:"),
        QStringLiteral("Final prompt:"),
        QStringLiteral("Assistant prompt:"),
        QStringLiteral("Here is the prompt:"),
        QStringLiteral("Here is a prompt:"),
        QStringLiteral("Here is the rewritten prompt:"),
        QStringLiteral("Here is a rewritten prompt:"),
        QStringLiteral("Here's the prompt:"),
        QStringLiteral("Here's a prompt:"),
        QStringLiteral("Here's the rewritten prompt:"),
        QStringLiteral("Sure, here is the prompt:"),
        QStringLiteral("Sure, here's the prompt:"),
        QStringLiteral("Sure, here is the rewritten prompt:"),
        QStringLiteral("Sure, here's the rewritten prompt:"),
    };
    return labels;
}

const QStringList &rejectedPhrases()
{
    // Matched anywhere in the normalized text, so entries must be lower case, with ASCII
    // apostrophes and single spaces, to ever match.
    static const QStringList phrases{
        QStringLiteral("doesn't contain a coding task"),
        QStringLiteral("does not contain a coding task"),
        QStringLiteral("doesn't contain a task"),
        QStringLiteral("does not contain a task"),
        QStringLiteral("doesn't contain a clear task"),
        QStringLiteral("does not contain a clear task"),
        QStringLiteral("not a coding task"),
        QStringLiteral("off-topic"),
        QStringLiteral("off topic"),
        QStringLiteral("no technical intent"),
        QStringLiteral("no clear user request"),
        QStringLiteral("no clear request"),
        QStringLiteral("no actionable task"),
        QStringLiteral("there is no task"),
        QStringLiteral("this note is not"),
        QStringLiteral("this note doesn't"),
        QStringLiteral("this note does not"),
        QStringLiteral("cannot determine a task"),
        QStringLiteral("can't determine a task"),
        QStringLiteral("i cannot rewrite"),
        QStringLiteral("i can't rewrite"),
        QStringLiteral("i cannot help"),
        QStringLiteral("i can't help"),
        QStringLiteral("as an ai"),
        QStringLiteral("captured fragment"),
        QStringLiteral("captured scenario"),
        QStringLiteral("captured speech"),
        QStringLiteral("captured content"),
        QStringLiteral("plausible interpretations"),
        QStringLiteral("plausible interpretations, missing information"),
        QStringLiteral("useful follow-up questions"),
        QStringLiteral("these unclear details"),
        QStringLiteral("next concrete action from"),
        QStringLiteral("missing information"),
        QStringLiteral("missing context"),
    };
    return phrases;
}

const QStringList &rejectedPrefixes()
{
    // Matched only at the start of the normalized text. Normalization drops trailing space, so for
    // an entry that ends in a space another word must follow.
    static const QStringList prefixes{
        QStringLiteral("someone is "),
        QStringLiteral("someone has "),
        QStringLiteral("someone was "),
        QStringLiteral("someone appears "),
        QStringLiteral("someone seems "),
        QStringLiteral("a person is "),
        QStringLiteral("a person has "),
        QStringLiteral("a user is "),
        QStringLiteral("a user has "),
        QStringLiteral("the speaker is "),
        QStringLiteral("the speaker has "),
        QStringLiteral("the transcript describes "),
        QStringLiteral("this transcript describes "),
        QStringLiteral("the dictated text describes "),
        QStringLiteral("the text describes "),
        QStringLiteral("the note describes "),
        QStringLiteral("this note describes "),
        QStringLiteral("it appears to be "),
        QStringLiteral("it seems to be "),
        QStringLiteral("analyze this fragment"),
        QStringLiteral("analyze this captured"),
        QStringLiteral("extract any plausible intent"),
        QStringLiteral("identify plausible interpretations"),
        QStringLiteral("summarize what can be inferred"),
        QStringLiteral("reduce this text"),
        QStringLiteral("the user tried to say"),
        QStringLiteral("the user is trying to say"),
        QStringLiteral("the user's intent is"),
    };
    return prefixes;
}

QString stripWrappingCodeFence(const QString &text)
{
    // split always yields at least one element, so first() is valid even for empty text.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!isFenceLine(lines.first()))
        return text;
    lines.removeFirst();
    // The last line is removed only when it is itself a fence, so an opening fence with no closing
    // one loses just its first line.
    if (!lines.isEmpty() && isFenceLine(lines.last()))
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

// Strips the fence, then repeatedly removes a leading label and trims. For example, "Sure, here's
// the prompt: Prompt: Fix the build" loses both labels and becomes "Fix the build"; a label with
// nothing after it leaves an empty string.
QString clean(const QString &text)
{
    QString cleaned = stripWrappingCodeFence(text).trimmed();
    for (;;) {
        const QString lowered = cleaned.toLower();
        const auto label =
            std::find_if(leadingLabels().cbegin(), leadingLabels().cend(),
                         [&](const QString &candidate) { return lowered.startsWith(candidate.toLower()); });
        if (label == leadingLabels().cend())
            return cleaned;
        cleaned = cleaned.mid(label->size()).trimmed();
    }
}

QString normalizedForMatching(const QString &text)
{
    // Lower-cases the text, maps that one typographic character to the ASCII apostrophe the lists
    // use, and collapses white space. For example, "DOES NOT\n contain  a task" becomes "does not
    // contain a task", which is in the phrase list.
    return words(text.toLower().replace(QChar(0x2019), QLatin1Char('\'')));
}

bool requiresFallback(const QString &text)
{
    // Example: "Someone is asking for tests" starts with "someone is " and falls back. Any text
    // that contains "missing context" also falls back, wherever the phrase appears.
    const QString normalized = normalizedForMatching(text);
    const auto contained = [&](const QString &phrase) { return normalized.contains(phrase); };
    const auto begins = [&](const QString &prefix) { return normalized.startsWith(prefix); };
    return std::any_of(rejectedPhrases().cbegin(), rejectedPhrases().cend(), contained)
        || std::any_of(rejectedPrefixes().cbegin(), rejectedPrefixes().cend(), begins);
}

QString fallbackPrompt(const QString &transcript)
{
    // Only white space is normalized; case, labels and fences in the transcript are kept, and an
    // empty transcript yields an empty string.
    return words(transcript);
}

} // namespace lumora::PromptRewriteOutputSanitizer
