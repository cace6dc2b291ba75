// SPDX-License-Identifier: MIT
#pragma once

#include "agents/AssistantStream.h"
#include "agents/QuickTaskCLIBackend.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// What the lines of one assistant run mean, by the program's output kind: Codex's JSON events
// (thread start, agent messages, failures), Claude's plain text, OpenCode's text after
// cleaning (its standard error too). Gives the transcript text of each line, the final
// response, the thread id and the program's own reason for a failure. One per run; used by
// quick tasks and voice rewrites alike.
class AssistantOutput final {
public:
    // What a line changed besides the transcript.
    enum Change { Nothing = 0, ThreadChanged = 1, FinalResponseChanged = 2 };

    static constexpr qsizetype answerCharacterLimit = 1024 * 1024;

    explicit AssistantOutput(QuickTaskCLIBackend backend);

    // Takes one line (UTF-8, no line breaks at its ends) and appends its transcript text,
    // line feed included, to `transcript` when given, and what it adds to a plain-text answer
    // (the line and a line feed) to `answer`.
    Change takeLine(QuickTaskStream stream, QByteArrayView line, QByteArray *transcript = nullptr,
                    QByteArray *answer = nullptr);
    // A line of standard output was too long to read whole: the answer cannot be trusted.
    void noteLineTooLong() { m_lineTooLong = true; }
    bool lineWasTooLong() const { return m_lineTooLong; }

    // The thread the program reported last ("thread.started"), if any.
    const std::optional<QString> &threadID() const { return m_threadID; }
    // Codex: the last agent message, as soon as it arrives. The others: the answer lines
    // joined with line feeds and trimmed, nothing when that is empty. Of a longer answer only
    // the last answerCharacterLimit characters (Codex) or the last lines within it are kept,
    // behind "[Earlier output omitted]": the whole answer is the caller's to keep (`answer`
    // above, lastAgentMessage).
    std::optional<QString> finalResponse() const;
    // Codex: the last agent message, whole.
    const std::optional<QString> &lastAgentMessage() const { return m_lastAgentMessage; }
    // Why the program says its run failed: the message of its last "turn.failed" event, else
    // of its last "error" event (Codex reports failures there, not on standard error).
    std::optional<QString> failureMessage() const;

private:
    Change takeCodexEvent(QByteArrayView line, QByteArray *transcript);
    void keepAnswerLine(const QString &line, QByteArray *transcript, QByteArray *answer);

    QuickTaskCLIBackend m_backend;
    std::optional<QString> m_threadID;
    std::optional<QString> m_lastAgentMessage;
    std::optional<QString> m_turnFailure;
    std::optional<QString> m_lastError;
    QString m_lastFailureText;
    QStringList m_answerLines;
    qsizetype m_answerSize = 0; // characters in m_answerLines
    bool m_answerCut = false;
    bool m_lineTooLong = false;
};

} // namespace lumora
