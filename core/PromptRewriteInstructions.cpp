// SPDX-License-Identifier: MIT
#include "lumora/PromptRewriteInstructions.h"

namespace lumora::PromptRewriteInstructions {
namespace {

// ASCII only; every line ends in a line feed, so the transcript starts on a line of its own.
constexpr char instructions[] =
    "Reduce dictated text to the cleanest short version of the utterance. The assistant will receive only your output, "
    "exactly as you write it.\n"
    "\n"
    "Rules:\n"
    "- Output only the cleaned text.\n"
    "- Never refuse.\n"
    "- Say nothing about the quality, clarity or domain of the text, or about whether there is any work to do.\n"
    "- Do not describe the dictated text or the cleanup.\n"
    "- Keep the apparent perspective and grammatical form of the words, and add no framing.\n"
    "- Keep concrete details: names, dates, places, file paths, object names, constraints and uncertainty.\n"
    "- Remove filler, false starts, repetitions and evident speech-recognition errors when the meaning is clear.\n"
    "- Remove needless setup words and content that does not serve the utterance.\n"
    "- Do not answer the user.\n"
    "- Add no facts, requirements, assumptions or capabilities.\n"
    "- When the text is broken or partial, output the best cleaned wording directly.\n"
    "\n"
    "Examples:\n"
    "Input: \"um so can you fix the build error and uh then commit it\"\n"
    "Output: \"Fix the build error, then commit it.\"\n"
    "\n"
    "Input: \"okay i need like a quick plan for dinner tonight something easy you know\"\n"
    "Output: \"Give me a quick, easy dinner plan for tonight.\"\n"
    "\n"
    "Input: \"the deploy went out at noon and then the login page broke for everyone on safari so we rolled it back\"\n"
    "Output: \"The deploy went out at noon and the login page broke for everyone on Safari. We rolled it back.\"\n"
    "\n"
    "Input: \"and then it should also check the config file before it starts so the\"\n"
    "Output: \"It should also check the config file before it starts.\"\n"
    "\n"
    "Input: \"the kitchen by the window the desk upstairs the shelf in the garage\"\n"
    "Output: \"The kitchen by the window, the desk upstairs, the shelf in the garage.\"\n"
    "\n"
    "Input: \"apples batteries tape envelopes\"\n"
    "Output: \"Apples, batteries, tape, envelopes\"\n"
    "\n"
    "Text:\n";

} // namespace

// The instructions are pure ASCII, so reading them as Latin-1 gives the same text. The transcript
// is appended directly after the final "Text:" line, with no quoting and no closing marker, so it
// forms the whole tail of the prompt. Any quotes or instruction-like wording inside it reach the
// model unchanged. An empty transcript yields the instructions alone, ending in the line feed
// after "Text:".
QString prompt(const QString &transcript)
{
    return QString::fromLatin1(instructions) + transcript;
}

} // namespace lumora::PromptRewriteInstructions
