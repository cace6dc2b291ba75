// SPDX-License-Identifier: MIT
#include "agents/AssistantOutput.h"

#include "agents/OpenCodeOutput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstring>
#include <string_view>

namespace lumora {

AssistantOutput::AssistantOutput(QuickTaskCLIBackend backend) : m_backend(backend) {}

AssistantOutput::Change AssistantOutput::takeLine(QuickTaskStream stream, QByteArrayView line, QByteArray *transcript,
                                                  QByteArray *answer)
{
    if (stream == QuickTaskStream::StandardError) {
        if (!transcript)
            return Nothing;
        *transcript += QByteArrayView("stderr: ");
        // OpenCode colours its diagnostics as it colours its answer.
        if (assistantProgram(m_backend).outputKind == AssistantOutputKind::CleanedText)
            *transcript += cleanOpencodeOutputLine(QString::fromUtf8(line)).toUtf8();
        else
            *transcript += line;
        *transcript += '\n';
        return Nothing;
    }
    switch (assistantProgram(m_backend).outputKind) {
    case AssistantOutputKind::CodexEvents: return takeCodexEvent(line, transcript);
    case AssistantOutputKind::PlainText: keepAnswerLine(QString::fromUtf8(line), transcript, answer); return Nothing;
    case AssistantOutputKind::CleanedText: {
        const QString cleaned = cleanOpencodeOutputLine(QString::fromUtf8(line));
        if (!cleaned.trimmed().isEmpty())
            keepAnswerLine(cleaned, transcript, answer);
        return Nothing;
    }
    }
    return Nothing;
}

void AssistantOutput::keepAnswerLine(const QString &line, QByteArray *transcript, QByteArray *answer)
{
    m_answerLines.append(line);
    m_answerSize += line.size();
    while (m_answerSize > answerCharacterLimit && m_answerLines.size() > 1) {
        m_answerSize -= m_answerLines.takeFirst().size();
        m_answerCut = true;
    }
    if (!transcript && !answer)
        return;
    const QByteArray bytes = line.toUtf8();
    for (QByteArray *target : {transcript, answer}) {
        if (target) {
            *target += bytes;
            *target += '\n';
        }
    }
}

namespace {

// Whether a line can be one of the events that matter. Most of a Codex stream is command
// output and reasoning; parsing only the lines that name a wanted event keeps the stream
// moving at disk speed. (An event that spelt its type with \u escapes would be missed; Codex
// writes them plainly.)
bool contains(QByteArrayView line, std::string_view needle)
{
    return ::memmem(line.data(), size_t(line.size()), needle.data(), needle.size()) != nullptr;
}

bool mayBeWantedEvent(QByteArrayView line)
{
    // Codex writes the type first: one look at it settles most lines.
    static constexpr std::string_view typeFirst = R"({"type":")";
    if (line.startsWith(QByteArrayView(typeFirst.data(), qsizetype(typeFirst.size())))) {
        const QByteArrayView type = line.sliced(qsizetype(typeFirst.size()));
        if (type.startsWith("item.completed\""))
            return contains(line, "agent_message");
        return type.startsWith("thread.started\"") || type.startsWith("turn.failed\"") || type.startsWith("error\"");
    }
    return contains(line, "agent_message") || contains(line, "thread.started") || contains(line, "turn.failed")
        || contains(line, "\"error\"");
}

} // namespace

AssistantOutput::Change AssistantOutput::takeCodexEvent(QByteArrayView line, QByteArray *transcript)
{
    if (!mayBeWantedEvent(line))
        return Nothing;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Nothing;
    const QJsonObject event = document.object();
    const QJsonValue type = event.value(QLatin1String("type"));
    const QJsonValue threadID = event.value(QLatin1String("thread_id"));
    const QJsonValue item = event.value(QLatin1String("item"));
    // The event's shape: "type" text; "thread_id" text or absent; "item" an object with a
    // "type" text and a "text" text or absent. Anything else makes the line no event.
    const auto optionalText = [](const QJsonValue &value) {
        return value.isUndefined() || value.isNull() || value.isString();
    };
    if (!type.isString() || !optionalText(threadID))
        return Nothing;
    QJsonObject itemObject;
    if (!item.isUndefined() && !item.isNull()) {
        if (!item.isObject())
            return Nothing;
        itemObject = item.toObject();
        if (!itemObject.value(QLatin1String("type")).isString()
            || !optionalText(itemObject.value(QLatin1String("text"))))
            return Nothing;
    }

    if (type.toString() == QLatin1String("thread.started")) {
        m_threadID = threadID.isString() ? std::optional(threadID.toString()) : std::nullopt;
        if (m_threadID && transcript)
            *transcript += (QStringLiteral("Thread: ") + *m_threadID + QLatin1Char('\n')).toUtf8();
        return ThreadChanged;
    }
    if (type.toString() == QLatin1String("item.completed")) {
        if (itemObject.isEmpty()
            || itemObject.value(QLatin1String("type")).toString() != QLatin1String("agent_message"))
            return Nothing;
        const QString text = itemObject.value(QLatin1String("text")).toString();
        if (text.isEmpty())
            return Nothing;
        m_lastAgentMessage = text;
        if (transcript)
            *transcript += (QStringLiteral("\n") + text + QLatin1Char('\n')).toUtf8();
        return FinalResponseChanged;
    }
    // Failures: {"type":"error","message":…} and {"type":"turn.failed","error":{"message":…}}.
    const bool turnFailed = type.toString() == QLatin1String("turn.failed");
    if (turnFailed || type.toString() == QLatin1String("error")) {
        const QJsonValue message = turnFailed
            ? event.value(QLatin1String("error")).toObject().value(QLatin1String("message"))
            : event.value(QLatin1String("message"));
        if (!message.isString() || message.toString().trimmed().isEmpty())
            return Nothing;
        const QString text = message.toString();
        // Codex repeats the last error as the turn's failure; the transcript says it once.
        if (transcript && text != m_lastFailureText)
            *transcript += (QStringLiteral("Error: ") + text + QLatin1Char('\n')).toUtf8();
        m_lastFailureText = text;
        (turnFailed ? m_turnFailure : m_lastError) = text;
    }
    return Nothing;
}

std::optional<QString> AssistantOutput::failureMessage() const
{
    return m_turnFailure ? m_turnFailure : m_lastError;
}

namespace {

// The end of a long answer, marked as cut.
QString shortened(const QString &answer)
{
    QString tail = answer.right(AssistantOutput::answerCharacterLimit);
    if (!tail.isEmpty() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return QStringLiteral("[Earlier output omitted]\n") + tail;
}

} // namespace

std::optional<QString> AssistantOutput::finalResponse() const
{
    if (assistantProgram(m_backend).outputKind == AssistantOutputKind::CodexEvents) {
        if (!m_lastAgentMessage || m_lastAgentMessage->size() <= answerCharacterLimit)
            return m_lastAgentMessage;
        return shortened(*m_lastAgentMessage);
    }
    const QString joined = m_answerLines.join(QLatin1Char('\n')).trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return m_answerCut || joined.size() > answerCharacterLimit ? shortened(joined) : joined;
}

} // namespace lumora
