// SPDX-License-Identifier: MIT
#include "cli/EditRoad.h"

#include "cli/LaunchApp.h"
#include "lumora/AppConstants.h"
#include "lumora/AtomicFile.h"
#include "lumora/Errors.h"
#include "lumora/FileStore.h"
#include "lumora/RequestFileIO.h"
#include "platform/bus/ApplicationLauncher.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/bus/SessionBus.h"
#include "platform/desktop/FolderWatch.h"
#include "platform/x11/FrontmostApplication.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <optional>

namespace lumora {

Interrupted::Interrupted(int signal)
    : Error(QStringLiteral("Interrupted by signal %1; the request was withdrawn.").arg(signal)), m_signal(signal)
{
}

namespace EditRoad {

namespace {

// The longest wait between two looks at the queue: the checks that no change in the
// folder wakes (a started application that died, a missing folder) run this often.
constexpr std::chrono::milliseconds lookInterval{200};
// How long a started application may take to come up on the bus.
constexpr int startLimitSeconds = 10;

volatile std::sig_atomic_t receivedSignal = 0;

void noteSignal(int signal)
{
    receivedSignal = signal;
}

// While it lives, SIGINT, SIGTERM and SIGHUP only end the wait, so that the request can be
// withdrawn before the tool exits; afterwards they act as before.
class TerminationSignals {
public:
    TerminationSignals()
    {
        struct sigaction action {};
        action.sa_handler = noteSignal; // no SA_RESTART: the wait between checks ends at once
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(signals); ++i)
            ::sigaction(signals[i], &action, &m_previous[i]);
    }
    ~TerminationSignals()
    {
        for (size_t i = 0; i < std::size(signals); ++i)
            ::sigaction(signals[i], &m_previous[i], nullptr);
    }
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    static void throwIfReceived()
    {
        if (const int signal = receivedSignal)
            throw Interrupted(signal);
    }

private:
    static constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[std::size(signals)]{};
};

QString decodeUtf8(const QByteArray &bytes, const QString &filePath)
{
    // A byte-order mark stays part of the text instead of being dropped here unseen.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FileSystemError(QStringLiteral("Could not read “%1”: it is not UTF-8 text.").arg(filePath));
    return text;
}

QString withoutOneLineTerminator(const QString &text)
{
    if (text.endsWith(QLatin1String("\r\n")))
        return text.chopped(2);
    if (text.endsWith(QLatin1Char('\n')))
        return text.chopped(1);
    return text;
}

QStringList temporaryFolders()
{
    QStringList folders{QDir::cleanPath(QDir::tempPath()), QStringLiteral("/tmp"), QStringLiteral("/private/tmp")};
    const QString variable = qEnvironmentVariable("TMPDIR");
    if (!variable.isEmpty())
        folders.append(QDir::cleanPath(variable));
    return folders;
}

void tellWhyNothingWakesTheApplication()
{
    std::fputs("lumora-edit: no D-Bus session bus, so Lumora cannot be woken or started from here; "
               "the request waits in its queue until Lumora next looks at it.\n",
               stderr);
    std::fflush(stderr);
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// What the started application wrote since it was started: its own account of a failed start.
QString outputOf(const StartedApplication &started)
{
    QFile log(started.logPath);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(started.logOffset))
        return {};
    constexpr qint64 shownBytes = 4096;
    const QByteArray bytes = log.read(shownBytes);
    return QString::fromUtf8(bytes).trimmed();
}

[[noreturn]] void throwDidNotStart(const QString &what, const StartedApplication &started)
{
    const QString output = outputOf(started);
    QString message = QStringLiteral("Lumora %1, so nobody will answer this request; it was withdrawn.").arg(what);
    if (!output.isEmpty())
        message += QStringLiteral(" Lumora said:\n") + output + QStringLiteral("\n(kept in “%1”)").arg(started.logPath);
    throw LaunchError(message);
}

// Watches an application that this tool started until it owns its bus name.
class StartWatch {
public:
    StartWatch(const QDBusConnection &bus, std::optional<StartedApplication> started)
        : m_bus(bus), m_started(std::move(started)), m_deadline(startLimitSeconds * 1000)
    {
    }

    void check()
    {
        if (!m_started)
            return;
        if (ApplicationPresence::query(m_bus) == ApplicationPresence::State::running) {
            m_started.reset(); // it is up: from now on it answers
            return;
        }
        if (!processAlive(m_started->processId))
            throwDidNotStart(QStringLiteral("exited before it could show the request"), *m_started);
        if (m_deadline.hasExpired())
            throwDidNotStart(
                QStringLiteral("did not come up on the session bus within %1 seconds").arg(startLimitSeconds),
                *m_started);
    }

private:
    QDBusConnection m_bus;
    std::optional<StartedApplication> m_started;
    QDeadlineTimer m_deadline;
};

// Wakes as soon as a file is written or renamed into "Responses" (the answer arrives by a
// rename); where the folder cannot be watched (missing, no inotify left), it looks every
// lookInterval instead.
void waitForResponse(const QUuid &id, StartWatch &watch)
{
    std::optional<FolderWatch> responses;
    for (;;) {
        // The watch goes first, so that an answer written between the look and the wait wakes it.
        if (!responses || !responses->isWatching())
            responses.emplace(FileStore::responsesDirectory());
        if (RequestFileIO::responseExists(id))
            return;
        TerminationSignals::throwIfReceived();
        watch.check();
        responses->waitForChange(lookInterval); // a signal ends it early
        responses->takeChangedNames();          // which names does not matter: the look above tells
    }
}

void clearQueueFiles(const QUuid &id)
{
    // The answer is already where it belongs; a leftover file is only untidy, and the
    // application retires answered requests on its own.
    try {
        RequestFileIO::retireCompletedRequestArtifacts(id);
    } catch (const std::exception &) {
    }
    try {
        RequestFileIO::removeResponse(id);
    } catch (const std::exception &) {
    }
}

// Takes the request back: nobody is to show it, and whatever was answered meanwhile goes too.
void withdraw(const QUuid &id)
{
    try {
        RequestFileIO::removeRequest(id);
    } catch (const std::exception &) {
    }
    clearQueueFiles(id);
}

} // namespace

bool isZshEditCommandLineTemporaryFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.fileName().toLower().startsWith(QLatin1String("zsh")))
        return false;
    return temporaryFolders().contains(QDir::cleanPath(info.path()));
}

ComposerRequest makeRequest(const QString &filePath)
{
    QString text = decodeUtf8(readWholeFile(filePath), filePath);
    if (isZshEditCommandLineTemporaryFile(filePath))
        text = withoutOneLineTerminator(text);

    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    const QString cwd = QDir::currentPath();
    if (!cwd.isEmpty())
        request.cwd = cwd;
    request.initialText = text;
    request.filePath = filePath;
    if (const auto frontmost = FrontmostApplication::current()) {
        request.sourceApplicationBundleIdentifier = frontmost->identifier;
        request.sourceApplicationPID = frontmost->processId;
    }
    return request;
}

void handleResponse(const ComposerResponse &response, const QString &filePath)
{
    if (response.disposition == ComposerResponse::Disposition::Submitted) {
        try {
            writeUserFile(filePath, response.updatedText.value_or(QString()).toUtf8());
        } catch (const FileSystemError &error) {
            throw FileSystemError(
                error.message()
                + QStringLiteral(" The edited text is kept in “%1”.").arg(FileStore::responseURL(response.id)));
        }
    }
    clearQueueFiles(response.id);
}

void run(const QString &filePath)
{
    const ComposerRequest request = makeRequest(filePath);
    const TerminationSignals signals;
    RequestFileIO::writeRequest(request);

    const QDBusConnection bus = SessionBus::connection();
    DistributedNotificationCenter notifications(bus);
    try {
        TerminationSignals::throwIfReceived();
        const LaunchResult launch = launchAppIfNeeded(bus);
        if (launch.state == ApplicationPresence::State::unknown)
            tellWhyNothingWakesTheApplication();
        notifications.post(AppConstants::requestNotificationName, uuidText(request.id));
        StartWatch watch(bus, launch.started);
        waitForResponse(request.id, watch);
    } catch (...) {
        // A request that nobody waits for must not show up later as a composer; the
        // application looks at the queue again and closes the composer that shows it.
        withdraw(request.id);
        notifications.post(AppConstants::requestNotificationName, uuidText(request.id));
        throw;
    }
    // An answer that cannot be read stays in the queue with the request, for a look by hand.
    handleResponse(RequestFileIO::readResponse(request.id), filePath);
}

} // namespace EditRoad
} // namespace lumora
