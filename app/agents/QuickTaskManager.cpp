// SPDX-License-Identifier: MIT
#include "agents/QuickTaskManager.h"

#include "agents/AgentsLogging.h"
#include "agents/AppSettings.h"
#include "agents/AssistantOutput.h"
#include "agents/AssistantRun.h"
#include "agents/ChildSpawn.h"
#include "agents/ProcessGroupTask.h"
#include "common/DisplayText.h"
#include "agents/QuickTaskCommandLine.h"
#include "agents/QuickTaskError.h"
#include "agents/RunProcessGroup.h"
#include "agents/ScratchAttachmentImportStore.h"
#include "agents/TaskCLIExecutableLocator.h"

#include "lumora/Async.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <csignal>

namespace lumora {

namespace {

using namespace std::chrono_literals;

// Interrupt, then terminate, then kill, each while the run's group lives.
constexpr AssistantRun::StopStep stopSteps[] = {{0ms, SIGINT}, {600ms, SIGTERM}, {2000ms, SIGKILL}};

} // namespace

// The live state of one run, from just before its program starts until its completion.
struct QuickTaskRuntime {
    explicit QuickTaskRuntime(QuickTaskCLIBackend backend) : backend(backend), output(backend) {}

    QuickTaskCLIBackend backend;
    // Deleted from the event loop: completion runs inside the run's own signal.
    std::unique_ptr<AssistantRun, void (*)(AssistantRun *)> run{nullptr, [](AssistantRun *r) { r->deleteLater(); }};
    AssistantOutput output;
    QString transcriptPath;
    QString rawLogPath;
    QString answerPath;
    // Appends collected while one read is handled, handed to the output writer together.
    QByteArray pendingTranscript;
    QByteArray pendingRawLog;
    QByteArray pendingAnswer;
    // Why the run's output could not all be written, from the first failure.
    std::optional<QString> writeFailure;
    // The answer file lacks part of the answer (an append failed), or holds an earlier one (the
    // last replacement failed).
    bool answerIncomplete = false;

    bool writes(const QString &path) const
    {
        return path == transcriptPath || path == rawLogPath || path == answerPath;
    }
};

namespace {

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

QuickTaskManager::QuickTaskManager(QObject *parent) : QObject(parent)
{
    m_listWriteTimer.setSingleShot(true);
    m_listWriteTimer.setInterval(listWriteInterval);
    connect(&m_listWriteTimer, &QTimer::timeout, this, [this] {
        persistSessions();
        Q_EMIT sessionsChanged();
    });
    m_referenceCheckToken = ScratchAttachmentImportStore::installReferenceCheck(
        [this](const QString &path) { return isReferencedBySession(path); });
    m_outputWriter.setResultHandler(this, [this](const QString &path, const std::optional<QString> &failure) {
        noteOutputWriteResult(path, failure);
    });
    m_listWriter.setResultHandler(
        this, [this](const QString &, const std::optional<QString> &failure) { noteListWriteResult(failure); });
}

QuickTaskManager::~QuickTaskManager()
{
    ScratchAttachmentImportStore::removeReferenceCheck(m_referenceCheckToken);
    // A change still waiting for its turn is written now.
    if (m_listWriteTimer.isActive())
        persistSessions();
    // A list the disk did not take (it was full) is tried once more: space may have been
    // freed since. One attempt, so a disk that stays full does not hold the quit.
    m_listWriter.waitUntilWritten();
    m_listWriter.retryFailedReplacements();
}

void QuickTaskManager::loadStoredSessions()
{
    try {
        m_sessions = QuickTaskStore::loadSessions();
    } catch (const QuickTaskSessionListError &error) {
        m_sessions.clear();
        m_persistenceBlocked = !error.keptAsidePath().has_value();
        Q_EMIT errorRecorded(QStringLiteral("Quick-task sessions could not be read"), error.message(), errorSource);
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

// MARK: Starting a run

QFuture<QuickTaskSession> QuickTaskManager::startTask(const QString &prompt,
                                                      const std::optional<QuickTaskSourceContext> &sourceContext,
                                                      const QList<ScratchAttachment> &attachments,
                                                      const QuickTaskPreset &preset, QuickTaskCLIBackend backend)
{
    const QString trimmedPrompt = prompt.trimmed();
    if (trimmedPrompt.isEmpty())
        return async::failed<QuickTaskSession>(QuickTaskError::emptyPrompt());
    const QString workingDirectory = QuickTaskCommandLine::resolveWorkingDirectory();
    const QList<ScratchAttachment> normalized = ScratchAttachment::normalized(attachments);
    if (!assistantProgram(backend).acceptsFolderAttachments) {
        const auto folders = std::count_if(normalized.begin(), normalized.end(),
                                           [](const ScratchAttachment &a) { return a.isDirectory(); });
        if (folders > 0)
            return async::failed<QuickTaskSession>(
                QuickTaskError::unsupportedDirectoryAttachments(backend, int(folders)));
    }
    // Finding and verifying the program runs other programs: never on the main thread.
    async::Promise<QuickTaskSession> started;
    async::whenFinished(TaskCLIExecutableLocator::prepareInBackground(backend), this,
                        [=, this](QFuture<TaskCLIExecutableLocator::PreparedProgram> prepared) mutable {
        try {
            prepared.waitForFinished(); // throws what the preparation threw
            started.resolve(
                launch(trimmedPrompt, sourceContext, normalized, preset, backend, workingDirectory, prepared.result()));
        } catch (...) {
            started.fail(std::current_exception());
        }
    });
    return started.future();
}

QuickTaskSession QuickTaskManager::launch(const QString &trimmedPrompt,
                                          const std::optional<QuickTaskSourceContext> &sourceContext,
                                          const QList<ScratchAttachment> &normalized, const QuickTaskPreset &preset,
                                          QuickTaskCLIBackend backend, const QString &workingDirectory,
                                          const TaskCLIExecutableLocator::PreparedProgram &program)
{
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

    const QStringList arguments =
        QuickTaskCommandLine::buildProcessArguments(trimmedPrompt, workingDirectory, normalized, preset, backend);
    auto live = std::make_unique<QuickTaskRuntime>(backend);
    live->transcriptPath = QuickTaskStore::transcriptURL(session.id);
    live->rawLogPath = QuickTaskStore::rawLogURL(session.id);
    live->answerPath = QuickTaskStore::answerURL(session.id);
    live->run.reset(new AssistantRun(program.executablePath, arguments, workingDirectory, program.environment()));
    AssistantRun *run = live->run.get();
    const QUuid id = session.id;
    connect(run, &AssistantRun::lineRead, this,
            [this, id](QuickTaskStream stream, QByteArrayView line) { handleLine(id, stream, line); });
    connect(run, &AssistantRun::outputBatchEnded, this, [this, id] { flushAppends(id); });
    connect(run, &AssistantRun::lineTooLong, this, [this, id](QuickTaskStream stream) {
        if (QuickTaskRuntime *live = runtime(id); live && stream == QuickTaskStream::StandardOutput)
            live->output.noteLineTooLong();
    });
    // The footer follows the last line on disk, and a failure's excerpt reads the raw log.
    connect(run, &AssistantRun::finished, this, [this, id](qint32 status) {
        m_outputWriter.whenWritten(this, [this, id, status] { completeTask(id, status); });
    });

    QuickTaskStore::initializeFiles(session.id);
    appendTranscriptHeader(session, preset);

    m_runtimes.emplace(id, std::move(live));
    m_sessions.prepend(session);
    persistSessions();
    Q_EMIT sessionsChanged();

    try {
        run->start();
        run->setReadingPaused(m_readingHeld);
    } catch (const ProcessLaunchError &) {
        m_runtimes.erase(id);
        m_sessions.removeIf([&](const QuickTaskSession &s) { return s.id == id; });
        // After the header, still on its way to the disk: removed before, it would be made again.
        m_outputWriter.whenWritten(this, [id] { QuickTaskStore::removeFiles(id); });
        persistSessions();
        Q_EMIT sessionsChanged();
        throw;
    }
    // Recorded so that a Lumora started after this one was killed can end the run.
    session.processGroup = RunProcessGroup::of(run->process().processIdentifier());
    if (QuickTaskSession *stored = mutableSession(id); stored && session.processGroup) {
        stored->processGroup = session.processGroup;
        persistSessions();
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
    // Through the output writer like every later line, so that a disk that takes nothing
    // more fails the run with its reason.
    m_outputWriter.append(QuickTaskStore::transcriptURL(session.id), text.toUtf8());
}

// MARK: Output

void QuickTaskManager::handleLine(const QUuid &id, QuickTaskStream stream, QByteArrayView line)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    live->pendingRawLog +=
        stream == QuickTaskStream::StandardOutput ? QByteArrayView("[stdout] ") : QByteArrayView("[stderr] ");
    live->pendingRawLog += line;
    live->pendingRawLog += '\n';
    const AssistantOutput::Change change =
        live->output.takeLine(stream, line, &live->pendingTranscript, &live->pendingAnswer);
    if (change == AssistantOutput::Nothing)
        return;
    if (change == AssistantOutput::FinalResponseChanged) {
        // The whole answer goes to a file of its own (the list may keep it shortened); the
        // text is made into bytes on the writer's thread.
        m_outputWriter.replace(live->answerPath,
                               [text = live->output.lastAgentMessage().value_or(QString())] { return text.toUtf8(); });
    }
    QuickTaskSession *session = mutableSession(id);
    if (!session)
        return;
    if (change == AssistantOutput::ThreadChanged)
        session->threadID = live->output.threadID();
    else
        session->finalResponse = live->output.finalResponse();
    // A stream may bring an agent message every few lines: the list is written and announced
    // at most once per listWriteInterval while runs report (and at completion in any case).
    if (!m_listWriteTimer.isActive())
        m_listWriteTimer.start();
}

void QuickTaskManager::flushAppends(const QUuid &id)
{
    QuickTaskRuntime *live = runtime(id);
    if (!live)
        return;
    // The raw log first: a reader that sees a transcript line finds its raw line too. The
    // disk is the writer's business; the buffers come back to be filled again.
    const auto handOn = [this](const QString &path, QByteArray &pending) {
        if (pending.isEmpty())
            return;
        const qsizetype capacity = pending.capacity();
        m_outputWriter.append(path, std::exchange(pending, m_outputWriter.recycledBuffer(capacity)));
    };
    handOn(live->rawLogPath, live->pendingRawLog);
    handOn(live->transcriptPath, live->pendingTranscript);
    handOn(live->answerPath, live->pendingAnswer);
    if (m_outputWriter.queuedBytes() > outputBacklogLimit)
        holdReadingWhileOutputWaits();
}

void QuickTaskManager::holdReadingWhileOutputWaits()
{
    if (m_readingHeld)
        return;
    m_readingHeld = true;
    for (const auto &[id, live] : m_runtimes)
        live->run->setReadingPaused(true);
    m_outputWriter.whenQueuedAtMost(outputBacklogLimit / 4, this, [this] {
        m_readingHeld = false;
        for (const auto &[id, live] : m_runtimes)
            live->run->setReadingPaused(false);
    });
}

// MARK: Completion

void QuickTaskManager::completeTask(const QUuid &id, qint32 exitStatus)
{
    const auto it = m_runtimes.find(id);
    if (it == m_runtimes.end())
        return;
    const std::unique_ptr<QuickTaskRuntime> finished = std::move(it->second);
    m_runtimes.erase(it);
    if (m_runtimes.empty())
        m_outputWriter.releaseSpareBuffers();

    // A Codex run's answer was taken from its events as they came.
    if (assistantProgram(finished->backend).outputKind != AssistantOutputKind::CodexEvents) {
        if (const std::optional<QString> response = finished->output.finalResponse()) {
            if (QuickTaskSession *session = mutableSession(id))
                session->finalResponse = response;
            persistSessions();
            Q_EMIT sessionsChanged();
        }
    }
    // A run whose output could not be kept, whose answer could not be read, or that was ended
    // from outside did not succeed.
    std::optional<QString> reason = keptOutputProblem(*finished);
    if (!reason)
        reason = finished->run->unexpectedEnd();
    const QuickTaskSession::Status status = finished->run->stopRequested() ? QuickTaskSession::Status::Cancelled
        : reason || exitStatus != 0                                        ? QuickTaskSession::Status::Failed
                                                                           : QuickTaskSession::Status::Succeeded;
    if (!reason)
        reason = finished->output.failureMessage();
    if (QuickTaskSession *session = mutableSession(id)) {
        session->exitStatus = exitStatus;
        session->finishedAt = QDateTime::currentDateTimeUtc();
        session->status = status;
        session->processGroup.reset();
    }
    persistSessions();
    Q_EMIT sessionsChanged();

    const std::optional<QuickTaskSession> done = session(id);
    if (!done)
        return;
    QString footer = QStringLiteral("\nStatus: ") + displayName(done->status) + QLatin1Char('\n');
    if (done->exitStatus)
        footer += QStringLiteral("Exit: ") + QString::number(*done->exitStatus) + QLatin1Char('\n');
    QuickTaskStore::append(footer, QuickTaskStore::transcriptURL(id));
    Q_EMIT taskFinished(*done, reason);
}

std::optional<QString> QuickTaskManager::keptOutputProblem(QuickTaskRuntime &finished)
{
    // Copy reads the answer from its file alone: a part of it there would be copied as if it
    // were the whole. The transcript keeps what was written.
    if (finished.answerIncomplete)
        QFile::remove(finished.answerPath);
    if (finished.writeFailure)
        return finished.writeFailure;
    if (finished.output.lineWasTooLong())
        return QStringLiteral("The answer was too long to read: a line of its output is over %1 MiB. The whole "
                              "output is in the raw log, “%2”.")
            .arg(AssistantRun::maximumLineBytes / (1024 * 1024))
            .arg(finished.rawLogPath);
    const qint64 limit = QuickTaskStore::answerSizeLimit();
    if (QFileInfo(finished.answerPath).size() > limit)
        return QStringLiteral("The answer was too long to read: it is over %1 MB. The whole answer is in “%2”.")
            .arg(limit / (1024 * 1024))
            .arg(finished.answerPath);
    return std::nullopt;
}

// MARK: Stopping

void QuickTaskManager::stopTask(const QUuid &id)
{
    if (QuickTaskRuntime *live = runtime(id))
        live->run->stop(stopSteps);
}

void QuickTaskManager::stopAllTasksForTermination()
{
    QList<AssistantRun *> runs;
    for (const auto &[id, live] : m_runtimes)
        runs.append(live->run.get());
    AssistantRun::stopAllForTermination(runs);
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
    return DisplayText::relativeTimeText(session.finishedAt.value_or(session.startedAt),
                                         QDateTime::currentDateTimeUtc());
}

void QuickTaskManager::retry(const QUuid &id)
{
    const std::optional<QuickTaskSession> found = session(id);
    if (found)
        Q_EMIT retryRequested(*found);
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
    Q_EMIT sessionsChanged();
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
    Q_EMIT sessionsChanged();
}

void QuickTaskManager::persistSessions()
{
    if (m_persistenceBlocked)
        return;
    // The copy shares its texts with the list; encoding and writing happen on the writer's
    // thread, so even the first write of a long list costs the interface nothing. A failure
    // leaves the previous file; the list in memory is what counts until the next write.
    m_listWriter.replace(QuickTaskStore::sessionsFileURL(),
                         [encoder = m_listEncoder, sessions = sortedSessions(m_sessions)] {
        return encoder->encode(sessions);
    });
}

void QuickTaskManager::noteOutputWriteResult(const QString &path, const std::optional<QString> &failure)
{
    for (const auto &[id, live] : m_runtimes) {
        if (!live->writes(path))
            continue;
        // Only replacements report success: a Codex answer written whole again is whole.
        if (path == live->answerPath)
            live->answerIncomplete = failure.has_value();
        if (failure && !live->writeFailure) {
            // The reason first: the notification shows only the start of it.
            live->writeFailure = QStringLiteral("%1: this task's output could not be kept in “%2”.")
                                     .arg(*failure, QFileInfo(path).absolutePath());
        }
    }
}

void QuickTaskManager::noteListWriteResult(const std::optional<QString> &failure)
{
    // Every change writes the whole list again; a failed write is also tried again after a
    // while (space may be freed) and at quit. The user hears of the failure once, until a
    // write goes through again.
    if (!failure) {
        m_listWriteFailureReported = false;
        m_listRetry.succeeded();
        return;
    }
    m_listRetry.failed();
    if (std::exchange(m_listWriteFailureReported, true))
        return;
    Q_EMIT errorRecorded(QStringLiteral("Quick-task sessions could not be saved"),
                         *failure + QStringLiteral(" Lumora tries again shortly, and when it quits."), errorSource);
}

void QuickTaskManager::finishWrites()
{
    m_outputWriter.waitUntilWritten();
    m_listWriter.waitUntilWritten();
}

void QuickTaskManager::normalizeRecoveredSessions(bool endLeftOverRuns)
{
    bool changedAny = false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (QuickTaskSession &session : m_sessions) {
        if (!session.isRunning())
            continue;
        // The earlier Lumora was killed while the run went on: what is left of it ends now.
        if (endLeftOverRuns && session.processGroup && session.processGroup->endIfStillAlive())
            qCInfo(lcAgents) << "Ended the process group" << session.processGroup->identifier
                             << "of a quick task left running";
        session.processGroup.reset();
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

} // namespace lumora
