// SPDX-License-Identifier: MIT
#pragma once

#include "agents/BackgroundFileWriter.h"
#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskPreset.h"
#include "agents/QuickTaskSession.h"
#include "agents/QuickTaskSourceContext.h"
#include "agents/QuickTaskStore.h"
#include "agents/ScratchAttachment.h"
#include "agents/TaskCLIExecutableLocator.h"
#include "common/FailedWriteRetry.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace lumora {

struct QuickTaskRuntime;

// Turns submitted prompts into assistant runs (AssistantRun, whose lines AssistantOutput
// reads) and keeps the list of quick-task sessions with their transcripts, raw logs and
// answers. It reports that a run finished and why (taskFinished); what the user is told of it
// is the shell's business. One per application; every member is used on the main thread only.
class QuickTaskManager final : public QObject {
    Q_OBJECT
public:
    // Thread ids and answers that runs report are stored and announced this often at most.
    static constexpr std::chrono::milliseconds listWriteInterval{250};
    // Output waiting for the disk beyond this holds the reading of runs (their programs wait
    // at their full pipes) until the backlog is down to a quarter: memory stays flat however
    // slow the disk is.
    static constexpr qint64 outputBacklogLimit = 8 * 1024 * 1024;
    static inline const QString errorSource = QStringLiteral("Quick Tasks");

    explicit QuickTaskManager(QObject *parent = nullptr);
    ~QuickTaskManager() override;

    const QList<QuickTaskSession> &sessions() const { return m_sessions; }
    // Replaces the list in memory as it is (previews and tests); the launch uses loadStoredSessions.
    void setSessions(const QList<QuickTaskSession> &sessions) { m_sessions = sessions; }
    // Reads "sessions.json" into sessions(). An unreadable file is moved aside (so that no
    // later write replaces it), recorded in the error log, and the error is thrown; the list
    // is then empty.
    void loadStoredSessions();

    // Verifies the program (on a worker thread, or at once when it was verified in the last
    // minute), then writes the session, transcript header and raw log and starts the program
    // in its own process group; the future gives the running session. It fails with
    // QuickTaskError (empty prompt, folders for OpenCode, program missing or not answering),
    // FileSystemError (files) or ProcessLaunchError (spawn; the session and its files are
    // removed again). The main thread never waits for a program here.
    QFuture<QuickTaskSession> startTask(const QString &prompt,
                                        const std::optional<QuickTaskSourceContext> &sourceContext,
                                        const QList<ScratchAttachment> &attachments, const QuickTaskPreset &preset,
                                        QuickTaskCLIBackend backend);

    // Running sessions first, then the others; later start first within each (stable).
    QList<QuickTaskSession> menuSessions(int limit) const;
    int runningSessionCount() const;
    bool hasRunningSessions() const;
    bool hasFinishedSessions() const;
    std::optional<QuickTaskSession> session(const QUuid &id) const;
    // "2 min. ago": the end time, or the start time while running, relative to now.
    QString relativeTimestamp(const QuickTaskSession &session) const;

    void retry(const QUuid &id);
    // Removes a finished session with its transcript, raw log and managed attachment copies.
    void dismissTask(const QUuid &id);
    void clearFinishedTasks();
    // Writes the list in menu order, whole and atomically, on a thread of its own (a newer
    // list supersedes one still waiting): the main thread only hands over a copy of the list.
    // Sessions unchanged since the last write are not encoded again. A failed write is
    // reported once and tried again after a while (FailedWriteRetry) and when the manager goes.
    void persistSessions();
    // Blocks until the list and the output of runs handed on so far are written (the
    // destructor does it too, and tries a list that could not be written once more, so
    // nothing is lost at quit once the disk takes it).
    void finishWrites();
    // Once at launch: sessions left running by an earlier process become cancelled. With
    // `endLeftOverRuns` (only when that process is surely gone), what is left of each one's
    // process group is killed first, while it is still the recorded run helper of ours.
    void normalizeRecoveredSessions(bool endLeftOverRuns);

    // Remembers the folder of an editor request as the working directory of later quick tasks.
    static void noteWorkingDirectory(const std::optional<QString> &directory);

    std::optional<QString> transcriptText(const QUuid &id, qint64 byteLimit) const;

    // Interrupt now, terminate after 0.6 s and kill after 2.0 s while the run's process group
    // lives; the session ends "cancelled" when the program has exited.
    void stopTask(const QUuid &id);
    // Blocking, for termination: interrupt every run, then terminate and kill what is left
    // (waits of 0.4 s, 1.0 s and 0.2 s). Sessions are not completed here.
    void stopAllTasksForTermination();

Q_SIGNALS:
    // After every stored change of the list or of a session.
    void sessionsChanged();
    // From retry(): the session to open again in a composer.
    void retryRequested(const lumora::QuickTaskSession &session);
    // A failure for the error log (the shell records it there).
    void errorRecorded(const QString &title, const QString &detail, const QString &source);
    // A run ended: its session as stored (status, exit status, answer; its transcript has the
    // footer) and, for a failure, why when more is known than the exit status: output that
    // could not be written, an answer too long to read, the program's own reason. Not emitted
    // for a session removed meanwhile.
    void taskFinished(const lumora::QuickTaskSession &session, const std::optional<QString> &reason);

private:
    QuickTaskSession launch(const QString &trimmedPrompt, const std::optional<QuickTaskSourceContext> &sourceContext,
                            const QList<ScratchAttachment> &normalized, const QuickTaskPreset &preset,
                            QuickTaskCLIBackend backend, const QString &workingDirectory,
                            const TaskCLIExecutableLocator::PreparedProgram &program);
    QuickTaskRuntime *runtime(const QUuid &id) const;
    QuickTaskSession *mutableSession(const QUuid &id);

    void appendTranscriptHeader(const QuickTaskSession &session, const QuickTaskPreset &preset);
    void handleLine(const QUuid &id, QuickTaskStream stream, QByteArrayView line);
    void flushAppends(const QUuid &id);
    void holdReadingWhileOutputWaits();
    void completeTask(const QUuid &id, qint32 exitStatus);
    // Why the run's output or answer cannot be trusted whole, if so; removes an answer file
    // that does not hold the whole answer.
    std::optional<QString> keptOutputProblem(QuickTaskRuntime &finished);
    bool isReferencedBySession(const QString &path) const;
    void noteOutputWriteResult(const QString &path, const std::optional<QString> &failure);
    void noteListWriteResult(const std::optional<QString> &failure);

    QList<QuickTaskSession> m_sessions;
    std::map<QUuid, std::unique_ptr<QuickTaskRuntime>> m_runtimes;
    int m_referenceCheckToken = 0;
    // The unreadable list could not be moved aside: writing would replace it.
    bool m_persistenceBlocked = false;
    bool m_listWriteFailureReported = false;
    QTimer m_listWriteTimer;
    FailedWriteRetry m_listRetry{[this] { persistSessions(); }};
    // Used on the list writer's thread only, by one write after the other.
    std::shared_ptr<QuickTaskStore::SessionListEncoder> m_listEncoder =
        std::make_shared<QuickTaskStore::SessionListEncoder>();
    bool m_readingHeld = false;
    // Destroyed first: each writes what it was given before its thread ends.
    BackgroundFileWriter m_outputWriter;
    BackgroundFileWriter m_listWriter;
};

} // namespace lumora
