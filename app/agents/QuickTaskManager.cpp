// SPDX-License-Identifier: MIT
#include "agents/QuickTaskManager.h"

#include "agents/AppSettings.h"
#include "agents/OpenCodeOutput.h"
#include "agents/PipeReader.h"
#include "agents/ProcessGroupTask.h"
#include "agents/QuickTaskCommandLine.h"
#include "agents/QuickTaskError.h"
#include "agents/ScratchAttachmentImportStore.h"
#include "agents/TaskCLIExecutableLocator.h"

#include "platform/notifications/UserNotificationCenter.h"

#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>

namespace lumora {

// The live state of one run, from just before its program starts until its completion.
struct QuickTaskRuntime {
    QuickTaskCLIBackend backend = QuickTaskCLIBackend::Codex;
    std::shared_ptr<ProcessGroupTask> process;
    std::shared_ptr<ProcessPipe> stdoutPipe;
    std::shared_ptr<ProcessPipe> stderrPipe;
    std::unique_ptr<PipeReader, void (*)(PipeReader *)> stdoutReader{nullptr, [](PipeReader *r) { r->deleteLater(); }};
    std::unique_ptr<PipeReader, void (*)(PipeReader *)> stderrReader{nullptr, [](PipeReader *r) { r->deleteLater(); }};
    QByteArray stdoutBuffer;
    QByteArray stderrBuffer;
    QStringList finalResponseLines;
    bool stopRequested = false;

    bool exited = false;
    qint32 exitStatus = 0;
    bool completionScheduled = false;
    // Appends collected while one chunk is handled, written with one open per file.
    QByteArray pendingTranscript;
    QByteArray pendingRawLog;

    bool pipesAtEnd() const
    {
        return stdoutReader->reachedEndOfFile() && stderrReader->reachedEndOfFile();
    }
};

namespace {

// Length of the line-break character that ends (or starts) the UTF-8 text, 0 when none:
// U+000A to U+000D, U+0085, U+2028 and U+2029.
qsizetype newlineAtEnd(QByteArrayView text)
{
    const auto size = text.size();
    if (size >= 1 && text.at(size - 1) >= 0x0A && text.at(size - 1) <= 0x0D)
        return 1;
    if (size >= 2 && text.sliced(size - 2) == QByteArrayView("\xC2\x85"))
        return 2;
    if (size >= 3 && (text.sliced(size - 3) == QByteArrayView("\xE2\x80\xA8") || text.sliced(size - 3) == QByteArrayView("\xE2\x80\xA9")))
        return 3;
    return 0;
}

qsizetype newlineAtStart(QByteArrayView text)
{
    if (text.size() >= 1 && text.at(0) >= 0x0A && text.at(0) <= 0x0D)
        return 1;
    if (text.startsWith(QByteArrayView("\xC2\x85")))
        return 2;
    if (text.startsWith(QByteArrayView("\xE2\x80\xA8")) || text.startsWith(QByteArrayView("\xE2\x80\xA9")))
        return 3;
    return 0;
}

// The line as UTF-8 without line breaks at its ends. Bytes that are no UTF-8 become U+FFFD
// (in `repaired`, which then holds the line) rather than costing the line: the raw log and the
// answer keep everything the program wrote. Lines stay bytes until a handler needs text, since
// most output only goes to the raw log.
QByteArrayView cleanLine(QByteArrayView bytes, QByteArray &repaired)
{
    if (!bytes.isValidUtf8()) {
        repaired = QString::fromUtf8(bytes).toUtf8();
        bytes = repaired;
    }
    while (const qsizetype n = newlineAtStart(bytes))
        bytes = bytes.sliced(n);
    while (const qsizetype n = newlineAtEnd(bytes))
        bytes.chop(n);
    return bytes;
}

bool comesBefore(const QuickTaskSession &a, const QuickTaskSession &b)
{
    if (a.isRunning() != b.isRunning())
        return a.isRunning();
    return a.startedAt > b.startedAt;
}

QList<QuickTaskSession> sortedSessions(QList<QuickTaskSession> sessions)
{
    std::stable_sort(sessions.begin(), sessions.end(), comesBefore);
    return sessions;
}

QString heading(const QString &title)
{
    return title + QLatin1Char('\n') + QString(title.size(), QLatin1Char('-')) + QLatin1Char('\n');
}

} // namespace

QuickTaskManager::QuickTaskManager(QObject *parent)
    : QObject(parent), m_notificationCenter(&UserNotificationCenter::current())
{
    m_referenceCheckToken = ScratchAttachmentImportStore::installReferenceCheck(
        [this](const QString &path) { return isReferencedBySession(path); });
}

QuickTaskManager::~QuickTaskManager()
{
    ScratchAttachmentImportStore::removeReferenceCheck(m_referenceCheckToken);
}

void QuickTaskManager::loadStoredSessions()
{
    try {
        m_sessions = QuickTaskStore::loadSessions();
    } catch (const QuickTaskSessionListError &error) {
        m_sessions.clear();
        m_persistenceBlocked = !error.keptAsidePath().has_value();
        if (onErrorRecorded)
            onErrorRecorded(QStringLiteral("Quick-task sessions could not be read"), error.message(), errorSource);
        throw;
    }
}

QuickTaskRuntime *QuickTaskManager::runtime(const QUuid &id) const
{
    const auto it = m_runtimes.find(id);
    return it == m_runtimes.end() ? nullptr : it->second.get();
}

QuickTaskSession *QuickTaskManager::mutableSession(const QUuid &id)
{
    for (QuickTaskSession &session : m_sessions) {
        if (session.id == id)
            return &session;
    }
    return nullptr;
}

void QuickTaskManager::changed()
{
    if (onSessionsChanged)
        onSessionsChanged();
}

// MARK: Starting a run

QuickTaskSession QuickTaskManager::startTask(const QString &prompt,
                                             const std::optional<QuickTaskSourceContext> &sourceContext,
                                             const QList<ScratchAttachment> &attachments,
                                             const QuickTaskPreset &preset, QuickTaskCLIBackend backend)
{
    const QString trimmedPrompt = prompt.trimmed();
    if (trimmedPrompt.isEmpty())
        throw QuickTaskError::emptyPrompt();
    const QString workingDirectory = QuickTaskCommandLine::resolveWorkingDirectory();
    const QList<ScratchAttachment> normalized = ScratchAttachment::normalized(attachments);
    if (backend == QuickTaskCLIBackend::OpenCode) {
        const auto folders = std::count_if(normalized.begin(), normalized.end(),
                                           [](const ScratchAttachment &a) { return a.isDirectory(); });
        if (folders > 0)
            throw QuickTaskError::unsupportedDirectoryAttachments(backend, int(folders));
    }
    const QString executable = TaskCLIExecutableLocator::resolveExecutableURL(backend);
    TaskCLIExecutableLocator::verifiedVersionString(executable, backend);
    QuickTaskCommandLine::noteWorkingDirectory(workingDirectory);

    QuickTaskSession session;
    session.id = QUuid::createUuid();
    session.backend = backend;
    session.prompt = trimmedPrompt;
    session.workingDirectory = workingDirectory;
    session.attachments = normalized;
    session.sourceContext = sourceContext;
    session.startedAt = QDateTime::currentDateTimeUtc();
    session.status = QuickTaskSession::Status::Running;

    auto run = std::make_unique<QuickTaskRuntime>();
    run->backend = backend;
    run->stdoutPipe = ProcessPipe::create();
    run->stderrPipe = ProcessPipe::create();
    const QStringList arguments = QuickTaskCommandLine::buildProcessArguments(trimmedPrompt, workingDirectory,
                                                                              normalized, preset, backend);
    run->process = std::make_shared<ProcessGroupTask>(executable, arguments, workingDirectory,
                                                      TaskCLIExecutableLocator::processEnvironment(backend),
                                                      run->stdoutPipe, run->stderrPipe);

    QuickTaskStore::initializeFiles(session.id);
    appendTranscriptHeader(session, preset);

    const QUuid id = session.id;
    QuickTaskRuntime &live = *run;
    m_runtimes.emplace(id, std::move(run));
    m_sessions.prepend(session);
    persistSessions();
    changed();

    installReaders(id, live);
    // The waiting thread only posts the exit to the main thread; the application object
    // outlives every manager, and the manager is looked up again there.
    const QPointer<QuickTaskManager> manager(this);
    live.process->terminationHandler = [manager, id](ProcessGroupTask &process) {
        const qint32 status = process.terminationStatus();
        const ProcessGroupTask *identity = &process;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [manager, id, identity, status] {
                if (manager)
                    manager->handleProcessExit(id, identity, status);
            },
            Qt::QueuedConnection);
    };

    try {
        live.process->run();
    } catch (const ProcessLaunchError &) {
        m_runtimes.erase(id);
        m_sessions.removeIf([&](const QuickTaskSession &s) { return s.id == id; });
        QuickTaskStore::removeFiles(id);
        persistSessions();
        changed();
        throw;
    }
    return session;
}

void QuickTaskManager::appendTranscriptHeader(const QuickTaskSession &session, const QuickTaskPreset &preset)
{
    const QString model = preset.model.isEmpty() ? QStringLiteral("default") : preset.model.toLower();
    QString text = heading(QStringLiteral("Prompt")) + session.prompt + QStringLiteral("\n\n");
    text += heading(QStringLiteral("Backend")) + shortName(session.backend) + QStringLiteral("\n\n");
    text += heading(QStringLiteral("Working Directory")) + session.workingDirectory + QStringLiteral("\n\n");
    text += heading(QStringLiteral("Preset")) + model + QStringLiteral("\n\n");
    text += heading(QStringLiteral("Reasoning")) + preset.reasoningEffort + QLatin1Char('\n');
    if (!session.attachments.isEmpty()) {
        text += QLatin1Char('\n') + heading(QStringLiteral("Attachments"));
        for (const ScratchAttachment &attachment : session.attachments)
            text += attachment.path + QLatin1Char('\n');
    }
    text += QLatin1Char('\n') + heading(QStringLiteral("Started")) + JsonCoding::dateText(session.startedAt)
        + QStringLiteral("\n\n") + heading(QStringLiteral("Transcript"));
    QuickTaskStore::append(text, QuickTaskStore::transcriptURL(session.id));
}

// MARK: Output

void QuickTaskManager::installReaders(const QUuid &id, QuickTaskRuntime &live)
{
    live.stdoutReader.reset(new PipeReader(live.stdoutPipe, this));
    live.stderrReader.reset(new PipeReader(live.stderrPipe, this));
    live.stdoutReader->onData = [this, id](const QByteArray &chunk) {
        handleChunk(id, QuickTaskStream::StandardOutput, chunk);
    };
    live.stderrReader->onData = [this, id](const QByteArray &chunk) {
        handleChunk(id, QuickTaskStream::StandardError, chunk);
    };
    live.stdoutReader->onEndOfFile = [this, id] { handleEndOfFile(id); };
    live.stderrReader->onEndOfFile = [this, id] { handleEndOfFile(id); };
    live.stdoutReader->start();
    live.stderrReader->start();
}

void QuickTaskManager::handleChunk(const QUuid &id, QuickTaskStream stream, const QByteArray &chunk)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    (stream == QuickTaskStream::StandardOutput ? live->stdoutBuffer : live->stderrBuffer).append(chunk);
    consumeCompleteLines(id, stream);
    flushAppends(id);
}

void QuickTaskManager::consumeCompleteLines(const QUuid &id, QuickTaskStream stream)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    QByteArray &buffer = stream == QuickTaskStream::StandardOutput ? live->stdoutBuffer : live->stderrBuffer;
    qsizetype start = 0;
    // Handlers never remove the runtime while it is reading (completion is deferred), so the
    // buffer stays valid for the whole loop.
    for (qsizetype end = buffer.indexOf('\n', start); end >= 0; end = buffer.indexOf('\n', start)) {
        QByteArray repaired;
        const QByteArrayView line = cleanLine(QByteArrayView(buffer).sliced(start, end - start), repaired);
        start = end + 1;
        if (!line.isEmpty())
            handleLine(id, stream, line);
    }
    buffer.remove(0, start);
}

void QuickTaskManager::handleLine(const QUuid &id, QuickTaskStream stream, QByteArrayView line)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    live->pendingRawLog += stream == QuickTaskStream::StandardOutput ? QByteArrayView("[stdout] ") : QByteArrayView("[stderr] ");
    live->pendingRawLog += line;
    live->pendingRawLog += '\n';
    if (stream == QuickTaskStream::StandardOutput) {
        handleStandardOutputLine(line, id);
    } else {
        live->pendingTranscript += QByteArrayView("stderr: ");
        live->pendingTranscript += line;
        live->pendingTranscript += '\n';
    }
}

void QuickTaskManager::handleStandardOutputLine(QByteArrayView line, const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    switch (live->backend) {
    case QuickTaskCLIBackend::Codex:
        handleCodexEventLine(line, id);
        break;
    case QuickTaskCLIBackend::Claude:
        live->finalResponseLines.append(QString::fromUtf8(line));
        live->pendingTranscript += line;
        live->pendingTranscript += '\n';
        break;
    case QuickTaskCLIBackend::OpenCode:
        handleOpenCodeOutputLine(QString::fromUtf8(line), id);
        break;
    }
}

void QuickTaskManager::handleCodexEventLine(QByteArrayView line, const QUuid &id)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject event = document.object();
    const QJsonValue type = event.value(QLatin1String("type"));
    const QJsonValue threadID = event.value(QLatin1String("thread_id"));
    const QJsonValue item = event.value(QLatin1String("item"));
    // The event's shape: "type" text; "thread_id" text or absent; "item" an object with a
    // "type" text and a "text" text or absent. Anything else makes the line no event.
    const auto optionalText = [](const QJsonValue &value) { return value.isUndefined() || value.isNull() || value.isString(); };
    if (!type.isString() || !optionalText(threadID))
        return;
    QJsonObject itemObject;
    if (!item.isUndefined() && !item.isNull()) {
        if (!item.isObject())
            return;
        itemObject = item.toObject();
        if (!itemObject.value(QLatin1String("type")).isString() || !optionalText(itemObject.value(QLatin1String("text"))))
            return;
    }

    if (type.toString() == QLatin1String("thread.started")) {
        const std::optional<QString> thread = threadID.isString() ? std::optional(threadID.toString()) : std::nullopt;
        if (QuickTaskSession *session = mutableSession(id)) {
            session->threadID = thread;
            flushAppends(id);
            persistSessions();
            changed();
        }
        if (thread)
            appendTranscript(id, QStringLiteral("Thread: ") + *thread + QLatin1Char('\n'));
    } else if (type.toString() == QLatin1String("item.completed")) {
        if (itemObject.isEmpty() || itemObject.value(QLatin1String("type")).toString() != QLatin1String("agent_message"))
            return;
        const QString text = itemObject.value(QLatin1String("text")).toString();
        if (text.isEmpty())
            return;
        if (QuickTaskSession *session = mutableSession(id)) {
            session->finalResponse = text;
            flushAppends(id);
            persistSessions();
            changed();
        }
        appendTranscript(id, QStringLiteral("\n") + text + QLatin1Char('\n'));
    }
}

void QuickTaskManager::handleOpenCodeOutputLine(const QString &line, const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    const QString cleaned = cleanOpencodeOutputLine(line);
    if (cleaned.trimmed().isEmpty())
        return;
    live->finalResponseLines.append(cleaned);
    appendTranscript(id, cleaned + QLatin1Char('\n'));
}

void QuickTaskManager::appendTranscript(const QUuid &id, const QString &text)
{
    if (QuickTaskRuntime *live = runtime(id))
        live->pendingTranscript += text.toUtf8();
    else
        QuickTaskStore::append(text, QuickTaskStore::transcriptURL(id));
}

void QuickTaskManager::flushAppends(const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    // The raw log first: a reader that sees a transcript line finds its raw line too.
    QuickTaskStore::appendBytes(std::exchange(live->pendingRawLog, {}), QuickTaskStore::rawLogURL(id));
    QuickTaskStore::appendBytes(std::exchange(live->pendingTranscript, {}), QuickTaskStore::transcriptURL(id));
}

// MARK: Exit and completion

void QuickTaskManager::handleProcessExit(const QUuid &id, const ProcessGroupTask *process, qint32 status)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live || live->process.get() != process)
        return;
    live->exited = true;
    live->exitStatus = status;
    if (live->pipesAtEnd()) {
        scheduleCompletion(id);
        return;
    }
    // Something the program started still holds a pipe: give it a moment, then complete with
    // what the pipes hold by then rather than wait for it.
    QTimer::singleShot(exitDrainGrace, this, [this, id] {
        if (QuickTaskRuntime *stillLive = runtime(id); stillLive && stillLive->exited)
            scheduleCompletion(id);
    });
}

void QuickTaskManager::handleEndOfFile(const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (live && live->exited && live->pipesAtEnd())
        scheduleCompletion(id);
}

void QuickTaskManager::scheduleCompletion(const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live || live->completionScheduled)
        return;
    live->completionScheduled = true;
    // Out of the reader's or timer's call stack, since completion destroys the readers.
    QTimer::singleShot(0, this, [this, id] { finishRun(id); });
}

void QuickTaskManager::finishRun(const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    drainRemainingOutput(id);
    completeTask(id, live->exitStatus);
}

void QuickTaskManager::drainRemainingOutput(const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    // Everything written so far is in the pipes; read it without waiting for writers that
    // are still around.
    live->stdoutReader->drainAvailable();
    live->stdoutReader->stop();
    live->stderrReader->drainAvailable();
    live->stderrReader->stop();
    // A last line without a line feed.
    for (const auto stream : {QuickTaskStream::StandardOutput, QuickTaskStream::StandardError}) {
        QByteArray &buffer = stream == QuickTaskStream::StandardOutput ? live->stdoutBuffer : live->stderrBuffer;
        if (buffer.isEmpty())
            continue;
        const QByteArray rest = std::exchange(buffer, {});
        QByteArray repaired;
        const QByteArrayView line = cleanLine(rest, repaired);
        if (!line.isEmpty())
            handleLine(id, stream, line);
    }
    flushAppends(id);
}

void QuickTaskManager::completeTask(const QUuid &id, qint32 exitStatus)
{
    const auto it = m_runtimes.find(id);
    if (it == m_runtimes.end())
        return;
    const std::unique_ptr<QuickTaskRuntime> finished = std::move(it->second);
    m_runtimes.erase(it);

    if (finished->backend != QuickTaskCLIBackend::Codex) {
        const QString response = finished->finalResponseLines.join(QLatin1Char('\n')).trimmed();
        if (!response.isEmpty()) {
            if (QuickTaskSession *session = mutableSession(id))
                session->finalResponse = response;
            persistSessions();
            changed();
        }
    }
    const QuickTaskSession::Status status = finished->stopRequested ? QuickTaskSession::Status::Cancelled
        : exitStatus == 0                                            ? QuickTaskSession::Status::Succeeded
                                                                     : QuickTaskSession::Status::Failed;
    if (QuickTaskSession *session = mutableSession(id)) {
        session->exitStatus = exitStatus;
        session->finishedAt = QDateTime::currentDateTimeUtc();
        session->status = status;
    }
    persistSessions();
    changed();

    const std::optional<QuickTaskSession> done = session(id);
    if (!done)
        return;
    QString footer = QStringLiteral("\nStatus: ") + displayName(done->status) + QLatin1Char('\n');
    if (done->exitStatus)
        footer += QStringLiteral("Exit: ") + QString::number(*done->exitStatus) + QLatin1Char('\n');
    QuickTaskStore::append(footer, QuickTaskStore::transcriptURL(id));
    if (done->status == QuickTaskSession::Status::Failed)
        recordFailure(*done);
    notifyCompletion(*done);
}

void QuickTaskManager::recordFailure(const QuickTaskSession &session)
{
    QStringList lines{QStringLiteral("Prompt: ") + singleLineExcerpt(session.prompt, 96),
                      QStringLiteral("Working Directory: ") + session.workingDirectory};
    if (session.exitStatus)
        lines.append(QStringLiteral("Exit: ") + QString::number(*session.exitStatus));
    if (const auto excerpt = QuickTaskStore::recentStderrExcerpt(session.id, 3); excerpt && !excerpt->isEmpty())
        lines.append(QStringLiteral("Last stderr: ") + *excerpt);
    if (onErrorRecorded)
        onErrorRecorded(shortName(session.backend) + QStringLiteral(" task failed"), lines.join(QLatin1Char('\n')),
                        errorSource);
}

void QuickTaskManager::notifyCompletion(const QuickTaskSession &session)
{
    if (!AppSettings::areCompletionNotificationsEnabled() || !m_notificationCenter)
        return;
    UserNotificationContent content;
    content.title = shortName(session.backend) + QStringLiteral(" task ") + displayName(session.status).toLower();
    content.subtitle = singleLineExcerpt(session.prompt, 64);
    content.body = notificationBody(session);
    content.playsDefaultSound = true;
    content.threadIdentifier = QStringLiteral("LumoraQuickTasks");
    content.categoryIdentifier = notificationCategory;
    content.userInfo.insert(sessionIdentifierKey, uuidText(session.id));
    m_notificationCenter->add(uuidText(session.id), content);
}

QString QuickTaskManager::notificationBody(const QuickTaskSession &session) const
{
    QString body = singleLineExcerpt(session.prompt, 48);
    if (session.finalResponse && !session.finalResponse->isEmpty())
        body += QLatin1Char('\n') + singleLineExcerpt(*session.finalResponse, 96);
    return body;
}

// MARK: Stopping

bool QuickTaskManager::shouldSignal(const QuickTaskRuntime &live) const
{
    // The leader may have exited while something it started lives on in its group (and
    // holds the pipes): a stop reaches those too.
    return live.process->isRunning() || (live.process->hasStarted() && live.process->isGroupAlive());
}

void QuickTaskManager::stopTask(const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    live->stopRequested = true;
    if (!shouldSignal(*live))
        return;
    live->process->sendSignal(SIGINT);
    QTimer::singleShot(terminateDelay, this, [this, id] { escalateStopIfNeeded(id, SIGTERM); });
    QTimer::singleShot(killDelay, this, [this, id] { escalateStopIfNeeded(id, SIGKILL); });
}

void QuickTaskManager::escalateStopIfNeeded(const QUuid &id, int signalNumber)
{
    QuickTaskRuntime *live = runtime(id);
    if (live && shouldSignal(*live))
        live->process->sendSignal(signalNumber);
}

void QuickTaskManager::stopAllTasksForTermination()
{
    QList<QuickTaskRuntime *> runs;
    for (const auto &[id, live] : m_runtimes)
        runs.append(live.get());
    if (runs.isEmpty())
        return;
    const auto anyLive = [&] {
        return std::any_of(runs.begin(), runs.end(), [&](QuickTaskRuntime *r) { return shouldSignal(*r); });
    };
    const auto waitUpTo = [&](std::chrono::milliseconds limit) {
        const QDeadlineTimer deadline(limit); // monotonic
        while (!deadline.hasExpired() && anyLive())
            QThread::msleep(50);
    };
    for (QuickTaskRuntime *live : runs) {
        if (shouldSignal(*live)) {
            live->stopRequested = true;
            live->process->sendSignal(SIGINT);
        }
    }
    waitUpTo(std::chrono::milliseconds(400));
    for (QuickTaskRuntime *live : runs) {
        if (shouldSignal(*live))
            live->process->sendSignal(SIGTERM);
    }
    waitUpTo(std::chrono::milliseconds(1000));
    for (QuickTaskRuntime *live : runs) {
        if (shouldSignal(*live))
            live->process->sendSignal(SIGKILL);
    }
    waitUpTo(std::chrono::milliseconds(200));
}

// MARK: The session list

QList<QuickTaskSession> QuickTaskManager::menuSessions(int limit) const
{
    return sortedSessions(m_sessions).mid(0, qMax(limit, 0));
}

int QuickTaskManager::runningSessionCount() const
{
    return int(std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto &s) { return s.isRunning(); }));
}

bool QuickTaskManager::hasRunningSessions() const
{
    return runningSessionCount() > 0;
}

bool QuickTaskManager::hasFinishedSessions() const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(), [](const auto &s) { return !s.isRunning(); });
}

std::optional<QuickTaskSession> QuickTaskManager::session(const QUuid &id) const
{
    for (const QuickTaskSession &session : m_sessions) {
        if (session.id == id)
            return session;
    }
    return std::nullopt;
}

QString QuickTaskManager::relativeTimestamp(const QuickTaskSession &session) const
{
    return relativeTimeText(session.finishedAt.value_or(session.startedAt), QDateTime::currentDateTimeUtc());
}

QString QuickTaskManager::relativeTimeText(const QDateTime &date, const QDateTime &now)
{
    const qint64 seconds = date.secsTo(now);
    const qint64 magnitude = std::abs(seconds);
    struct Unit {
        qint64 seconds;
        const char *singular;
        const char *plural;
    };
    static const Unit units[] = {{365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."}, {7 * 86400, "wk.", "wk."},
                                 {86400, "day", "days"},      {3600, "hr.", "hr."},       {60, "min.", "min."},
                                 {1, "sec.", "sec."}};
    qint64 count = 0;
    const Unit *chosen = &units[std::size(units) - 1];
    for (const Unit &unit : units) {
        if (magnitude >= unit.seconds) {
            chosen = &unit;
            break;
        }
    }
    count = magnitude / chosen->seconds;
    const QString amount =
        QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? chosen->singular : chosen->plural);
    return seconds >= 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

void QuickTaskManager::copyFinalResponse(const QUuid &id)
{
    const std::optional<QuickTaskSession> found = session(id);
    if (!found || !found->finalResponse || found->finalResponse->isEmpty())
        return;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(*found->finalResponse, QClipboard::Clipboard);
}

void QuickTaskManager::retry(const QUuid &id)
{
    const std::optional<QuickTaskSession> found = session(id);
    if (found && onRetryRequested)
        onRetryRequested(*found);
}

bool QuickTaskManager::isReferencedBySession(const QString &path) const
{
    for (const QuickTaskSession &session : m_sessions) {
        for (const ScratchAttachment &attachment : session.attachments) {
            if (attachment.path == path)
                return true;
        }
    }
    return false;
}

void QuickTaskManager::dismissTask(const QUuid &id)
{
    const std::optional<QuickTaskSession> found = session(id);
    if (!found || found->isRunning())
        return;
    m_sessions.removeIf([&](const QuickTaskSession &s) { return s.id == id; });
    m_runtimes.erase(id);
    QuickTaskStore::removeFiles(id);
    ScratchAttachmentImportStore::cleanup(found->attachments);
    persistSessions();
    changed();
}

void QuickTaskManager::clearFinishedTasks()
{
    QList<QuickTaskSession> finished;
    for (const QuickTaskSession &session : m_sessions) {
        if (!session.isRunning())
            finished.append(session);
    }
    if (finished.isEmpty())
        return;
    m_sessions.removeIf([](const QuickTaskSession &s) { return !s.isRunning(); });
    QList<ScratchAttachment> attachments;
    for (const QuickTaskSession &session : finished) {
        m_runtimes.erase(session.id);
        QuickTaskStore::removeFiles(session.id);
        attachments += session.attachments;
    }
    ScratchAttachmentImportStore::cleanup(attachments);
    persistSessions();
    changed();
}

void QuickTaskManager::persistSessions()
{
    if (m_persistenceBlocked)
        return;
    try {
        QuickTaskStore::saveSessions(sortedSessions(m_sessions));
    } catch (const Error &) {
        // The previous file stays; the list in memory is what counts until the next write.
    }
}

void QuickTaskManager::normalizeRecoveredSessions()
{
    bool changedAny = false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (QuickTaskSession &session : m_sessions) {
        if (!session.isRunning())
            continue;
        session.status = QuickTaskSession::Status::Cancelled;
        session.finishedAt = session.finishedAt.value_or(now);
        changedAny = true;
    }
    if (changedAny)
        persistSessions();
}

// MARK: Transcripts

void QuickTaskManager::noteWorkingDirectory(const std::optional<QString> &directory)
{
    QuickTaskCommandLine::noteWorkingDirectory(directory);
}

std::optional<QString> QuickTaskManager::transcriptText(const QUuid &id, qint64 byteLimit) const
{
    return QuickTaskStore::transcriptText(id, byteLimit);
}

void QuickTaskManager::openTranscript(const QUuid &id) const
{
    const QString path = QuickTaskStore::transcriptURL(id);
    if (QFile::exists(path))
        QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

QString QuickTaskManager::singleLineExcerpt(const QString &text, int limit)
{
    const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
    // Counted in user-perceived characters, so an accent or an emoji is never cut in half.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    int count = 0;
    qsizetype cut = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == limit)
            cut = finder.position();
        if (count > limit)
            return line.left(cut) + QStringLiteral("...");
    }
    return line;
}

} // namespace lumora
