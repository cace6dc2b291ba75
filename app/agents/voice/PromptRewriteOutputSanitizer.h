// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace lumora {

// Turns an assistant's answer to the rewrite instructions into a prompt draft: strips a
// wrapping code fence and leading labels, and tells an answer that talks about the dictation
// (a refusal, a description of the speaker) from a prompt.
namespace PromptRewriteOutputSanitizer {

// Labels removed from the start of an answer, compared without letter case, in this order.
const QStringList &leadingLabels();
// Phrases that, anywhere in the normalised answer, mark it as no prompt.
const QStringList &rejectedPhrases();
// Beginnings that mark the normalised answer as a description of the dictation.
const QStringList &rejectedPrefixes();

// Fence removed, trimmed, then every leading label in a row removed.
QString clean(const QString &text);
// Removes a first line starting with ``` and then a last one; a closing fence alone stays.
QString stripWrappingCodeFence(const QString &text);
// Lower case, typographic apostrophes made plain, white space runs collapsed to one space.
QString normalizedForMatching(const QString &text);
// Whether the answer reads like a refusal or a description rather than a prompt.
bool requiresFallback(const QString &text);
// The transcript's words joined by single spaces.
QString fallbackPrompt(const QString &transcript);

} // namespace PromptRewriteOutputSanitizer
} // namespace lumora
