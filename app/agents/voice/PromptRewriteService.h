// SPDX-License-Identifier: MIT
#pragma once

#include "agents/QuickTaskCLIBackend.h"
#include "agents/QuickTaskPreset.h"
#include "agents/TaskCLIExecutableLocator.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace lumora {

// Turns a dictation transcript into a prompt draft by running the selected assistant program
// once on the fixed rewrite instructions followed by the transcript, without tools that act.
// The answer is cleaned (PromptRewriteOutputSanitizer); one that reads like a refusal or a
// description of the dictation gives way to the transcript itself. The program is found and
// verified on a worker thread (TaskCLIExecutableLocator::prepareInBackground), so the main
// thread never waits for the login shell or the version check. Main thread only; one
// rewrite at a time.
class PromptRewriteService final : public QObject {
    Q_OBJECT
public:
    explicit PromptRewriteService(QObject *parent = nullptr);
    ~PromptRewriteService() override;

    // Resolves with the draft, or fails with VoicePromptDraftError (PromptRewriteModelUnavailable
    // before anything runs; PromptRewriteFailed with the transcript and a detail; Cancelled) or,
    // unchanged, the QuickTaskError of finding, verifying or configuring the program.
    QFuture<QString> rewritePrompt(const QString &transcript, const QString &workingDirectory,
                                   const QuickTaskPreset &preset, QuickTaskCLIBackend backend);
    // Stops the running rewrite (interrupt and terminate at once, kill 0.6 s later while the
    // program lives); its future then fails with Cancelled. Nothing without a rewrite.
    void cancel();
    // Stops the running rewrite as cancel() does, but its future resolves at once with the
    // transcript itself, its words joined by single spaces: the user chose the dictation as
    // it stands. Nothing without a rewrite.
    void useTranscript();
    bool isRunning() const { return m_runtime != nullptr; }

    // How long the program may run. A rewrite is a few seconds of work; a program that never
    // answers must not keep the dictation from the user, so after this the rewrite is stopped
    // and fails with PromptRewriteFailed, carrying the transcript.
    static constexpr std::chrono::seconds timeLimit{90};
    // The test-only variable that shortens timeLimit to the given number of seconds; the
    // application never sets it.
    static constexpr const char *testTimeLimitVariable = "LUMORA_TEST_REWRITE_TIME_LIMIT";

    // How many of the program's last standard-error lines are kept, and how many make a
    // failure's detail.
    static constexpr int keptErrorLines = 6;
    static constexpr int reportedErrorLines = 3;

private:
    struct Runtime;
    // Starts the program once it has been found and verified.
    void start(QFuture<TaskCLIExecutableLocator::PreparedProgram> prepared, const QString &workingDirectory,
               const QuickTaskPreset &preset);
    void complete(Runtime &runtime, qint32 exitStatus);
    // Ends the current rewrite now: its program is stopped (and its run kept until the program
    // has gone) and the outcome is what `deliver` makes of it.
    void abandon(const std::function<void(Runtime &)> &deliver);

    std::unique_ptr<Runtime> m_runtime;
    quint64 m_rewrites = 0; // counts the calls, so that a replaced call's preparation is ignored
};

} // namespace lumora
