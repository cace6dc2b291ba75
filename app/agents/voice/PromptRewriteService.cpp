// SPDX-License-Identifier: MIT
#include "agents/voice/PromptRewriteService.h"

#include "agents/AssistantOutput.h"
#include "agents/AssistantRun.h"
#include "agents/QuickTaskCommandLine.h"
#include "agents/TaskCLIExecutableLocator.h"
#include "agents/voice/PromptRewriteOutputSanitizer.h"
#include "agents/voice/VoicePromptDraftError.h"

#include "lumora/Async.h"

#include <QTimer>

#include <csignal>

namespace lumora {

using namespace std::chrono_literals;

namespace {
// Each step pairs a delay with a signal for AssistantRun::stop. cancel(), useTranscript() and the
// time limit all use this one sequence, so every early end stops the program the same way.
constexpr AssistantRun::StopStep cancelSteps[] = {{0ms, SIGINT}, {0ms, SIGTERM}, {600ms, SIGKILL}};

// Falls back to timeLimit unless the variable holds a positive integer. For example, "5" gives 5
// seconds, while "0", "-3", "abc" or an unset variable give 90 seconds.
std::chrono::seconds effectiveTimeLimit()
{
    bool valid = false;
    const int seconds = qEnvironmentVariableIntValue(PromptRewriteService::testTimeLimitVariable, &valid);
    return valid && seconds > 0 ? std::chrono::seconds(seconds) : PromptRewriteService::timeLimit;
}

} // namespace

// Everything about one rewrite. m_runtime owns it, and a null m_runtime means no rewrite is
// running. Each path that takes it out of m_runtime settles its outcome.
struct PromptRewriteService::Runtime {
    Runtime(QuickTaskCLIBackend backend, QString transcript)
        : backend(backend), transcript(std::move(transcript)), output(backend)
    {
    }

    QuickTaskCLIBackend backend;
    QString transcript;
    AssistantOutput output;
    // Holds only the newest keptErrorLines lines of standard error.
    QStringList recentStderrLines;
    // Set by cancel() while the program is still stopping, so that complete() reports Cancelled
    // instead of judging the exit status.
    bool cancelled = false;
    // Deleted with deleteLater because complete() runs inside the run's own finished signal and
    // destroys the Runtime there. Deleting the sender at once would destroy it during its own
    // emission.
    std::unique_ptr<AssistantRun, void (*)(AssistantRun *)> run{nullptr, [](AssistantRun *run) { run->deleteLater(); }};
    // The future handed out by rewritePrompt comes from this promise.
    async::Promise<QString> outcome;
};

PromptRewriteService::PromptRewriteService(QObject *parent) : QObject(parent) {}

PromptRewriteService::~PromptRewriteService() = default;

QFuture<QString> PromptRewriteService::rewritePrompt(const QString &transcript, const QString &workingDirectory,
                                                     const QuickTaskPreset &preset, QuickTaskCLIBackend backend)
{
    // The refusal comes before m_runtime is touched, so a rewrite already running goes on.
    if (!preset.isConfiguredFor(backend))
        return async::failed<QString>(VoicePromptDraftError::promptRewriteModelUnavailable());
    // A runtime left from an earlier call is dropped without being stopped.
    m_runtime = std::make_unique<Runtime>(backend, transcript);
    // Numbers this call. The preparation callback and the timer compare it with m_rewrites, so a
    // replaced call's late work does nothing.
    const quint64 rewrite = ++m_rewrites;
    QFuture<QString> future = m_runtime->outcome.future();
    // Finding the program runs the login shell and its version command: on a worker thread,
    // and only once a minute (the composer's own check is usually that recent).
    async::whenFinished(
        TaskCLIExecutableLocator::prepareInBackground(backend), this,
        [this, rewrite, workingDirectory, preset](QFuture<TaskCLIExecutableLocator::PreparedProgram> prepared) {
        // m_runtime is null when cancel() ended the call while the program was still being found.
        // A different number means a newer call replaced it.
        if (m_runtime && rewrite == m_rewrites)
            start(prepared, workingDirectory, preset);
        });
    return future;
}

void PromptRewriteService::start(QFuture<TaskCLIExecutableLocator::PreparedProgram> prepared,
                                 const QString &workingDirectory, const QuickTaskPreset &preset)
{
    Runtime *runtime = m_runtime.get();
    if (runtime->cancelled) {
        std::exchange(m_runtime, nullptr)->outcome.fail(VoicePromptDraftError::cancelled());
        return;
    }
    TaskCLIExecutableLocator::PreparedProgram program;
    QStringList arguments;
    try {
        // whenFinished has already waited, so this only rethrows a failure of the preparation.
        prepared.waitForFinished(); // throws what the preparation threw
        program = prepared.result();
        // Building the arguments can throw too, for example for a preset the backend refuses. That
        // error reaches the caller unchanged.
        arguments = QuickTaskCommandLine::buildRewriteArguments(runtime->transcript, workingDirectory, preset,
                                                                runtime->backend);
    } catch (...) {
        // The slot is cleared before the outcome is settled, so whatever reacts to the failure
        // sees no rewrite running.
        const auto failed = std::move(m_runtime);
        failed->outcome.fail(std::current_exception());
        return;
    }
    runtime->run.reset(new AssistantRun(program.executablePath, arguments, workingDirectory, program.environment()));
    // The direct connection handles each line in the emitting thread while the line is being
    // delivered. The line is a non-owning view, so it is converted or passed on at once.
    connect(
        runtime->run.get(), &AssistantRun::lineRead, this,
        [runtime](QuickTaskStream stream, QByteArrayView line) {
        if (stream == QuickTaskStream::StandardError) {
            runtime->recentStderrLines.append(QString::fromUtf8(line));
            // For example, with 6 kept lines a 7th line drops the oldest.
            while (runtime->recentStderrLines.size() > keptErrorLines)
                runtime->recentStderrLines.removeFirst();
        }
        // Lines from both streams go to the output parser, which picks the final response out of
        // them.
        runtime->output.takeLine(stream, line);
        },
        Qt::DirectConnection);
    // The runtime pointer identifies the rewrite. complete() ignores it unless it is still the
    // current one.
    connect(runtime->run.get(), &AssistantRun::finished, this,
            [this, runtime](qint32 exitStatus) { complete(*runtime, exitStatus); });
    try {
        runtime->run->start();
    } catch (const std::exception &error) {
        const auto failed = std::move(m_runtime);
        failed->outcome.fail(
            VoicePromptDraftError::promptRewriteFailed(failed->transcript, QString::fromUtf8(error.what())));
        return;
    }
    // The timer captures the current call number. If the rewrite finished, was cancelled or was
    // replaced before the limit, it does nothing. For a 90-second limit the detail reads "<name>
    // did not answer within 90 seconds."
    const std::chrono::seconds limit = effectiveTimeLimit();
    QTimer::singleShot(limit, this, [this, rewrite = m_rewrites, limit] {
        if (!m_runtime || rewrite != m_rewrites)
            return;
        const QString detail = QStringLiteral("%1 did not answer within %2 seconds.")
                                   .arg(shortName(m_runtime->backend))
                                   .arg(limit.count());
        abandon([&detail](Runtime &runtime) {
            runtime.outcome.fail(VoicePromptDraftError::promptRewriteFailed(runtime.transcript, detail));
        });
    });
}

void PromptRewriteService::cancel()
{
    if (!m_runtime)
        return;
    m_runtime->cancelled = true;
    // No run yet means the program is still being found.
    if (!m_runtime->run) {
        // Still finding the program: nothing runs that could end later.
        std::exchange(m_runtime, nullptr)->outcome.fail(VoicePromptDraftError::cancelled());
        return;
    }
    // The outcome follows when the program has gone (complete()).
    m_runtime->run->stop(cancelSteps);
}

void PromptRewriteService::useTranscript()
{
    // The future resolves with the transcript's words joined by single spaces. For example, " fix
    // the\nbug " becomes "fix the bug".
    abandon([](Runtime &runtime) {
        runtime.outcome.resolve(PromptRewriteOutputSanitizer::fallbackPrompt(runtime.transcript));
    });
}

void PromptRewriteService::abandon(const std::function<void(Runtime &)> &deliver)
{
    if (!m_runtime)
        return;
    // Taking the runtime out first makes isRunning() false before the outcome is delivered.
    const auto abandoned = std::move(m_runtime);
    if (abandoned->run) {
        // The run outlives the rewrite until its program has gone, so that the kill still
        // reaches a program that ignores the gentler signals; its output concerns nobody now.
        AssistantRun *run = abandoned->run.release();
        // This removes the lineRead and finished connections made with this service as context, so
        // complete() never sees the abandoned run.
        run->disconnect(this);
        // From here the run owns itself and is deleted once its program has gone.
        connect(run, &AssistantRun::finished, run, &QObject::deleteLater);
        run->stop(cancelSteps);
    }
    deliver(*abandoned);
}

void PromptRewriteService::complete(Runtime &runtime, qint32 exitStatus)
{
    // A finished signal from a run that is no longer current is ignored. Only the pointers are
    // compared.
    if (m_runtime.get() != &runtime)
        return;
    // Holds the runtime alive until this method returns while already showing no rewrite running.
    const auto finished = std::move(m_runtime);
    if (runtime.cancelled) {
        runtime.outcome.fail(VoicePromptDraftError::cancelled());
        return;
    }
    const QString name = shortName(runtime.backend);
    if (exitStatus != 0) {
        QString detail =
            runtime.recentStderrLines.mid(std::max<qsizetype>(0, runtime.recentStderrLines.size() - reportedErrorLines))
                .join(QStringLiteral(" | "));
        // An unexpected end reported by the run takes precedence over the standard-error lines.
        if (const std::optional<QString> unexpected = runtime.run->unexpectedEnd())
            detail = *unexpected;
        else if (detail.isEmpty())
            detail = name + QStringLiteral(" could not turn the transcript into a prompt draft.");
        runtime.outcome.fail(VoicePromptDraftError::promptRewriteFailed(runtime.transcript, detail));
        return;
    }
    // A missing final response counts as empty.
    const QString answer = runtime.output.finalResponse().value_or(QString()).trimmed();
    if (answer.isEmpty()) {
        runtime.outcome.fail(VoicePromptDraftError::promptRewriteFailed(
            runtime.transcript, name + QStringLiteral(" returned an empty prompt draft.")));
        return;
    }
    const QString cleaned = PromptRewriteOutputSanitizer::clean(answer);
    // An answer that cleans to nothing or reads like a refusal or description still resolves, but
    // with the transcript's words.
    if (!cleaned.isEmpty() && !PromptRewriteOutputSanitizer::requiresFallback(cleaned))
        runtime.outcome.resolve(cleaned);
    else
        runtime.outcome.resolve(PromptRewriteOutputSanitizer::fallbackPrompt(runtime.transcript));
}

} // namespace lumora
