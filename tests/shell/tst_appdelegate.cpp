// SPDX-License-Identifier: MIT
#include "shell/AppDelegate.h"
#include "shell/ComposerPresenter.h"
#include "shell/EditorRequestRoad.h"
#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"
#include "common/WindowActivationCoordinator.h"

#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "platform/bus/DistributedNotification.h"
#include "platform/bus/DistributedNotificationCenter.h"
#include "platform/desktop/RecordingAlertPresenter.h"
#include "platform/x11/FakeTerminalControl.h"
#include "platform/x11/FakeWindowFocus.h"
#include "shell/StatusMenuController.h"
#include "sync/pairing/RelayPairingCommand.h"

#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"

#include "lumora/AppConstants.h"
#include "lumora/AtomicFile.h"
#include "lumora/FileStore.h"
#include "lumora/JsonCoding.h"
#include "lumora/LumoraExternalEditorCommand.h"
#include "lumora/PendingTerminalSubmissionFileIO.h"
#include "lumora/RequestFileIO.h"
#include "lumora/UserDefaults.h"
#include "../support/TestHome.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace lumora;
using Disposition = ComposerResponse::Disposition;

namespace {

// Reads the file's inode attribute flags, then sets or clears only the immutable bit and writes
// the flags back. Returns true only when both ioctl calls succeed. The descriptor is closed on
// every path after a successful open. Setting the bit usually needs privilege, so false is an
// ordinary outcome for a normal user.
bool setImmutable(const QString &path, bool immutable)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first so that the write-back at the next step keeps every other attribute
    // bit the file already had.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Tests by doing: renames the file to "<path>.probe" and back. A failed first rename means the
// file is pinned. The result of the rename back is not checked, so true only means the first move
// worked.
bool canBeRenamed(const QString &path)
{
    const QString probe = path + QStringLiteral(".probe");
    if (!QFile::rename(path, probe))
        return false;
    QFile::rename(probe, path);
    return true;
}

// Makes the file impossible to rename: its folder read-only, or (where that does not bind,
// as for root) the file immutable. Returns false when neither works here.
bool pinInPlace(const QString &path)
{
    // The rename happens inside this folder, so the folder's permissions decide whether the file
    // can move.
    const QString folder = QFileInfo(path).absolutePath();
    // Removes write permission from the folder, keeping read and search, so no entry in it can be
    // renamed or removed by an ordinary user.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    // A failed probe means the read-only folder is enough. A probe that succeeds means the
    // permission did not bind, as for root.
    if (!canBeRenamed(path))
        return true;
    // Gives the folder its write permission back before trying the second way, so that only the
    // file is locked and the folder is not left read-only.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // True only when the flag could be set and the probe confirms the file no longer moves.
    // Otherwise the caller skips the test.
    return setImmutable(path, true) && !canBeRenamed(path);
}

// Undoes either way of pinning, without knowing which one was used. Clearing a flag that was never
// set simply fails, and the result is ignored. The folder ends with owner read, write and search.
// Callers run this from a scope guard, so it also runs when the test skips or a check returns
// early.
void unpin(const QString &path)
{
    setImmutable(path, false);
    QFile::setPermissions(QFileInfo(path).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// QtTest fixture. Each private slot is one test, and QtTest calls init before each one and cleanup
// after it. A slot ending in _data supplies rows to the slot of the same name, which runs once per
// row.
class AppDelegateTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Builds a fresh home, settings and fakes for every test, so no state carries over from one
    // test to the next.
    void init();
    // Tears the fixture down in an order that frees the delegate before the fakes it refers to.
    void cleanup();
    void quitConfirmationDetail_data();
    void quitConfirmationDetail();
    void pairIPhoneSaysNoRelayIsConfigured();
    void aDeviceIdentifierAHeaderCannotCarryIsReplacedAndLogged();
    void quitAsksOnlyWhenSomethingWaitsAndAnswersEveryTool();
    void launchShowsTheOldestWaitingRequestAndQueuesTheRest();
    void launchDeletesObsoleteSettings();
    void unreadableErrorLogIsSetAsideAndTheUserToldOnce();
    void sessionListThatCannotBeMovedAsideIsNeverWrittenOver();
    void notificationWhileARequestIsOpenOnlyRefreshesTheQueue();
    void floodOfNotificationsFromAnotherProcessReadsTheQueueOncePerBurst();
    void submitAnswersShowsTheNextAndHandsFocusBack();
    void cancelAnswersCancelledAndFocusGoesToTheSource();
    void failedSubmitKeepsThePanelAndTheRequest();
    void answeredRequestWhoseFileStaysIsNotShownAgain();
    void windowClosedByHandWhenTheCancelCannotBeWrittenLetsGo();
    void quickTaskComposerStartsATaskAndHandsFocusBack();
    void quickTaskComposerThatCannotStart_data();
    void quickTaskComposerThatCannotStart();
    void closingTheEditorComposerFocusesAnOpenQuickTaskComposer();
    void terminalEditorIsRefusedUnlessATerminalIsInFront_data();
    void terminalEditorIsRefusedUnlessATerminalIsInFront();
    void terminalEditorTextIsTypedOnceThenTheComposerCloses();
    void deliveryEndingAfterACancelLeavesTheNextRequestOpen();
    void launchReportsEveryUndeliveredText_data();
    void launchReportsEveryUndeliveredText();

private:
    // Requests read back from their files carry whole seconds; compare them by id.
    std::optional<QUuid> currentId() const
    {
        // Reads the current request twice, once for the test and once for the id. Yields nullopt
        // when no request is current.
        return m_delegate->editorRequests().currentRequest()
            ? std::optional(m_delegate->editorRequests().currentRequest()->id)
            : std::nullopt;
    }
    // Ids in queue order, so tests can compare the whole ordering of waiting requests in one
    // comparison.
    QList<QUuid> queuedIds() const
    {
        QList<QUuid> ids;
        for (const ComposerRequest &request : m_delegate->editorRequests().queuedRequests())
            ids.append(request.id);
        return ids;
    }
    // Writes a request file as an external tool would. It has a fresh id, the current UTC time,
    // the folder /tmp, the given text, the terminal class name and an optional source process id.
    // No notification is posted, so the delegate sees the request only at launch, on
    // processPendingRequests, or on a request notification.
    ComposerRequest writeRequest(const QString &text, std::optional<qint32> pid = std::nullopt)
    {
        // The source process id is what focus hand-back looks for later. Tests pass ids that match
        // the fake focus's process lists.
        const ComposerRequest request{QUuid::createUuid(),
                                      QDateTime::currentDateTimeUtc(),
                                      QStringLiteral("/tmp"),
                                      text,
                                      std::nullopt,
                                      QStringLiteral("XTerm"),
                                      pid};
        // Written before the 15 ms pause, so the next request gets a later creation time.
        RequestFileIO::writeRequest(request);
        QTest::qWait(15); // distinct creation times keep the order
        return request;
    }
    // Launches and waits until the first composer is on screen.
    void launch() { m_delegate->applicationDidFinishLaunching(); }
    // Null-safe at every step, so it also answers false for a QPointer whose panel has already
    // been deleted.
    static bool shown(ComposerPanelController *panel)
    {
        return panel && panel->window() && panel->window()->isVisible();
    }
    // A terminal window of process 7070 in front; it fetches whatever is pasted into it.
    TerminalControl::WindowId terminalInFront()
    {
        // The fake terminal is registered under process 7070 and becomes the focused window. Tests
        // for the terminal editor expect that id as the request's source.
        const auto window = m_terminals->addWindow(7070, QStringLiteral("build"));
        m_terminals->focused = window;
        // Mimics a real terminal. A Paste key makes it read the selection, which is how the typed
        // text reaches it. Every other key, such as Return, only gets recorded by the fake.
        m_terminals->onKey = [this, window](TerminalControl::Key key) {
            if (key == TerminalControl::Key::Paste)
                m_terminals->requestSelectionContents(window);
        };
        return window;
    }
    std::optional<PendingTerminalSubmission> recoveryRecord(const QUuid &id) const
    {
        // Checks for the file first, so a record that was never written yields nullopt rather than
        // being handed to read.
        if (!QFile::exists(PendingTerminalSubmissionFileIO::url(id, FileStore::pendingTerminalSubmissionsDirectory())))
            return std::nullopt;
        return PendingTerminalSubmissionFileIO::read(id, FileStore::pendingTerminalSubmissionsDirectory());
    }
    // Replaces the responses folder with a plain file of the same name, so every response write
    // fails until mendResponsesFolder runs. A failing QVERIFY here returns only from this helper,
    // but it still marks the test failed.
    void breakResponsesFolder()
    {
        QVERIFY(QDir(FileStore::responsesDirectory()).removeRecursively());
        writeFileAtomically(FileStore::responsesDirectory(), "in the way");
    }
    // Static so that a lambda with no captures, like the alert hook of one test, can call it. It
    // removes the blocking file and recreates the folder tree.
    static void mendResponsesFolder()
    {
        QFile::remove(FileStore::responsesDirectory());
        FileStore::ensureDirectoriesExist();
    }

    ComposerPanelController *openQuickTaskComposer()
    {
        // The count before opening lets the wait below tell the new composer apart from any that
        // were already open.
        const qsizetype before = m_delegate->composers().scratchPanels().size();
        m_delegate->composers().openScratchComposer();
        // QTRY macros return from the function they are in when they fail. That only compiles in a
        // void function, so they are wrapped in lambdas here, because this helper returns a
        // pointer.
        [&] { QTRY_COMPARE(m_delegate->composers().scratchPanels().size(), before + 1); }();
        // The newest scratch panel is the last in the list, as the count check above implies.
        ComposerPanelController *panel = m_delegate->composers().scratchPanels().last();
        [&] { QTRY_VERIFY(shown(panel)); }();
        return panel;
    }
    static QString fakeAssistant()
    {
        // Path to the fake assistant program in the test sources. Tests put this path in the
        // program variable so quick tasks start it instead of a real assistant.
        return qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR")
            + QStringLiteral("/tests/fixtures/quicktasks/fake-assistant");
    }

    // Not reset in cleanup. The next init replaces it, and the test home stays entered until then.
    std::unique_ptr<lumora::test::TestHome> m_home;
    std::unique_ptr<RecordingAlertPresenter> m_alerts;
    std::unique_ptr<FakeWindowFocus> m_focus;
    std::unique_ptr<FakeTerminalControl> m_terminals;
    // Holds references to the three fakes, given at construction, so it must be destroyed before
    // any of them, as cleanup does.
    std::unique_ptr<AppDelegate> m_delegate;
};

void AppDelegateTest::init()
{
    // The test home is entered before anything touches files or settings, so each test starts with
    // an empty store.
    m_home = std::make_unique<lumora::test::TestHome>();
    m_home->enter();
    // The shared error log is a process-wide singleton that outlives each test. It is emptied
    // because many tests check its size or its first entry.
    ErrorLogManager::shared().setEntries({});
    FileStore::ensureDirectoriesExist();
    // The editor set-up prompt would open beside the windows; these tests are about other things.
    UserDefaults::standard().setValue(QStringLiteral("EditorIntegrationPromptSuppressed"), true);
    m_alerts = std::make_unique<RecordingAlertPresenter>();
    m_focus = std::make_unique<FakeWindowFocus>();
    m_terminals = std::make_unique<FakeTerminalControl>();
    // The delegate gets the recording alerts, fake focus and fake terminals, so tests can script
    // answers and read what was shown, focused or typed.
    m_delegate = std::make_unique<AppDelegate>(*m_alerts, *m_focus, *m_terminals);
}

void AppDelegateTest::cleanup()
{
    // First, because the delegate refers to the fakes freed below.
    m_delegate.reset();
    // Clears the coordinator's static focus pointer before the fake it points at is destroyed.
    WindowActivationCoordinator::setWindowFocus(nullptr);
    m_focus.reset();
    m_terminals.reset();
    m_alerts.reset();
}

// The pairing command must report a relay that is not configured, with its own message, instead of
// failing as a missing host.
void AppDelegateTest::pairIPhoneSaysNoRelayIsConfigured()
{
    launch();
    QMenu *menu = m_delegate->statusMenuController()->statusMenu();
    // Emitting aboutToShow lets the menu update its actions as it would before opening, without
    // putting it on screen.
    Q_EMIT menu->aboutToShow();
    QAction *pair = nullptr;
    // Finds the command by its dynamic property, not by its text. If several actions matched, the
    // last one would win.
    for (QAction *action : menu->actions()) {
        if (action->property("statusMenuCommand").toString() == QLatin1String("pairIPhone"))
            pair = action;
    }
    QVERIFY(pair);
    QCOMPARE(pair->text(), QStringLiteral("Pair iPhone\u2026"));
    QVERIFY(pair->isEnabled());

    // The build's default relay address names no service: the user is told so (not that a
    // host cannot be found) and where to read on, and no window opens.
    pair->trigger();
    // Waits up to 90 seconds for exactly one alert, because the pairing command reports through
    // the alert asynchronously.
    QTRY_COMPARE_WITH_TIMEOUT(m_alerts->alerts.size(), 1, 90000);
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Failed to create the iPhone pairing code."));
    const QString detail = m_alerts->alerts.first().informativeText;
    QVERIFY2(detail.contains("no relay service configured") && detail.contains("“Pairing an iPhone” in the README"),
             qPrintable(detail));
    // The log lists entries newest first, so the first entry is the one this attempt wrote.
    const ErrorLogEntry logged = ErrorLogManager::shared().entries().first();
    QCOMPARE(logged.title, QStringLiteral("Failed to create the iPhone pairing code."));
    QCOMPARE(logged.source, QStringLiteral("Lumora Relay"));
    // A failed pairing leaves no window controller behind.
    QCOMPARE(m_delegate->pairIPhoneCommand()->windowController(), nullptr);
}

void AppDelegateTest::aDeviceIdentifierAHeaderCannotCarryIsReplacedAndLogged()
{
    // An identifier with spaces around it is taken as one that cannot go into a header, so launch
    // must replace it.
    UserDefaults::standard().setValue(QStringLiteral("LumoraSyncDeviceID"), QStringLiteral(" mac-1 "));
    launch();
    const QString replaced = *UserDefaults::standard().string(QStringLiteral("LumoraSyncDeviceID"));
    // The replacement must parse as a UUID. Its exact value is random.
    QVERIFY(parseUuid(replaced));
    // Exactly one entry, so the replacement is logged once and nothing else is logged at launch.
    QCOMPARE(ErrorLogManager::shared().entries().size(), 1);
    QCOMPARE(ErrorLogManager::shared().entries().first().title,
             QStringLiteral("Lumora Relay device identifier replaced."));
    QCOMPARE(ErrorLogManager::shared().entries().first().source, QStringLiteral("Lumora Relay"));
}

void AppDelegateTest::quitConfirmationDetail_data()
{
    // Each row gives the three counts and the exact text expected. The "all" row shows the order:
    // running tasks, then waiting requests, then composers, one line each, joined by newlines.
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("composers");
    QTest::addColumn<QString>("detail");
    QTest::newRow("task and requests")
        << 1 << 2 << 0 << "1 running task will be stopped.\n2 waiting editor requests will be cancelled.";
    // A count of one takes the singular noun and verb, as in "1 waiting editor request".
    QTest::newRow("one request") << 0 << 1 << 0 << "1 waiting editor request will be cancelled.";
    QTest::newRow("composers") << 0 << 0 << 3 << "3 open quick-task composers will be closed.";
    QTest::newRow("all") << 2 << 1 << 1
                         << "2 running tasks will be stopped.\n1 waiting editor request will be cancelled.\n"
                            "1 open quick-task composer will be closed.";
    // All counts zero give an empty detail. A count of zero never adds a line.
    QTest::newRow("nothing") << 0 << 0 << 0 << "";
}

void AppDelegateTest::quitConfirmationDetail()
{
    QFETCH(int, running);
    QFETCH(int, waiting);
    QFETCH(int, composers);
    QFETCH(QString, detail);
    // Static and pure, so the wording is checked without launching anything.
    QCOMPARE(AppDelegate::quitConfirmationDetail(running, waiting, composers), detail);
}

void AppDelegateTest::quitAsksOnlyWhenSomethingWaitsAndAnswersEveryTool()
{
    launch();
    // Nothing open or waiting, so quitting goes ahead without any alert.
    QVERIFY(m_delegate->applicationShouldTerminate()); // nothing waits: no question
    QVERIFY(m_alerts->alerts.isEmpty());

    const ComposerRequest open = writeRequest(QStringLiteral("open"));
    const ComposerRequest waiting = writeRequest(QStringLiteral("waiting"));
    // The first request opens in a composer and the second waits in the queue. Both count as
    // waiting in the prompt below.
    m_delegate->editorRequests().processPendingRequests();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));

    // Index 1 is the second button, "Cancel", as the buttons list below confirms.
    m_alerts->answer = 1; // Cancel
    QVERIFY(!m_delegate->applicationShouldTerminate());
    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Quit Lumora?"));
    // "2" counts the shown request and the queued one together.
    QCOMPARE(m_alerts->alerts.first().informativeText, QStringLiteral("2 waiting editor requests will be cancelled."));
    QCOMPARE(m_alerts->alerts.first().buttons, (QStringList{QStringLiteral("Quit"), QStringLiteral("Cancel")}));
    // Declining the quit must leave the composer and every request as they were, with no response
    // written.
    QVERIFY(shown(m_delegate->composers().editorPanel())); // all state kept
    QVERIFY(!RequestFileIO::responseExists(open.id));

    // Index 0 is "Quit".
    m_alerts->answer = 0; // Quit
    QVERIFY(m_delegate->applicationShouldTerminate());
    // On termination, every request, shown or queued, gets a Cancelled response, and its request
    // file is removed so no tool waits forever.
    m_delegate->applicationWillTerminate();
    for (const ComposerRequest &request : {open, waiting}) {
        QVERIFY(RequestFileIO::readResponse(request.id).disposition == Disposition::Cancelled);
        QVERIFY(!QFile::exists(FileStore::requestURL(request.id)));
    }
}

void AppDelegateTest::launchShowsTheOldestWaitingRequestAndQueuesTheRest()
{
    // Written 15 ms apart, so their creation order is first, second, third.
    const ComposerRequest first = writeRequest(QStringLiteral("first"));
    const ComposerRequest second = writeRequest(QStringLiteral("second"));
    const ComposerRequest third = writeRequest(QStringLiteral("third"));
    launch();
    // Checked before any wait: launch makes the oldest request current synchronously, while the
    // panel only appears after the event loop turns.
    QCOMPARE(currentId(), std::optional(first.id)); // current at once
    QCOMPARE(queuedIds(), (QList<QUuid>{second.id, third.id}));
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    QCOMPARE(m_delegate->composers().editorPanel()->text(), QStringLiteral("first"));
    // While an editor composer shows, the application uses the Regular activation policy.
    QVERIFY(WindowActivationCoordinator::activationPolicy() == ActivationPolicy::Regular);
    QVERIFY(m_alerts->alerts.isEmpty());
}

void AppDelegateTest::launchDeletesObsoleteSettings()
{
    // Two obsolete keys and one current key. Launch must delete only the obsolete ones.
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskPresetSettings"), 1);
    UserDefaults::standard().setValue(QStringLiteral("VoicePromptRewriteModelOverrideEnabled"), true);
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskBackend"), QStringLiteral("claude"));
    launch();
    QVERIFY(!UserDefaults::standard().contains(QStringLiteral("QuickTaskPresetSettings")));
    QVERIFY(!UserDefaults::standard().contains(QStringLiteral("VoicePromptRewriteModelOverrideEnabled")));
    // The backend choice survives, so launch does not wipe the settings wholesale.
    QVERIFY(UserDefaults::standard().contains(QStringLiteral("QuickTaskBackend")));
}

void AppDelegateTest::unreadableErrorLogIsSetAsideAndTheUserToldOnce()
{
    ErrorLogStore::ensureDirectoriesExist();
    // An entry with only a title cannot be decoded as a log entry, so the whole file counts as
    // unreadable.
    writeFileAtomically(ErrorLogStore::filePath(), "[{\"title\": \"no other keys\"}]");
    // A waiting request shows that a damaged log does not stop the rest of the launch.
    const ComposerRequest waiting = writeRequest(QStringLiteral("still shown"));
    launch();

    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Failed to prepare app support data."));
    // The alert names the file the damaged log was moved to, so the user can find it.
    QVERIFY(m_alerts->alerts.first().informativeText.contains(QStringLiteral("errors.json.unreadable-")));
    // The user's file is kept under a clear name, and a new log holds the launch entry.
    const QStringList kept =
        QDir(ErrorLogStore::directory()).entryList({QStringLiteral("errors.json.unreadable-*")}, QDir::Files);
    // Exactly one file is set aside. Its suffix after "unreadable-" is not checked.
    QCOMPARE(kept.size(), 1);
    // The file is moved aside byte for byte, not rewritten.
    QCOMPARE(readWholeFile(QDir(ErrorLogStore::directory()).filePath(kept.first())),
             QByteArray("[{\"title\": \"no other keys\"}]"));
    // The new log starts with just the entry the launch wrote about the problem.
    const QList<ErrorLogEntry> stored = ErrorLogStore::load();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().source, QStringLiteral("Launch"));
    // The launch went on.
    QCOMPARE(currentId(), std::optional(waiting.id));
}

// A damaged session list that cannot be moved aside must never be overwritten, even after it
// becomes movable again.
void AppDelegateTest::sessionListThatCannotBeMovedAsideIsNeverWrittenOver()
{
    // Quick tasks run the fake assistant from the test sources.
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(fakeAssistant()));
    QuickTaskStore::ensureDirectoriesExist();
    const QString path = QuickTaskStore::sessionsFileURL();
    // Not a JSON list, so loading the sessions fails at launch.
    writeFileAtomically(path, "{ not a list");
    // Set up before pinning, so the file and folder are released however the test ends.
    const auto release = qScopeGuard([&] { unpin(path); });
    if (!pinInPlace(path))
        QSKIP("Neither a read-only folder nor an immutable file keeps a file in place here.");
    launch();
    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Failed to prepare app support data."));

    // Once the file could be replaced again, a session change must still leave it alone.
    unpin(path);
    QuickTaskManager &manager = m_delegate->quickTaskManager();
    // Starts a real task with the fake program, which is a change that would normally save the
    // session list.
    manager.startTask(QStringLiteral("p"), std::nullopt, {}, {QStringLiteral("sonnet"), QStringLiteral("low")},
                      QuickTaskCLIBackend::Claude);
    QTRY_VERIFY(!manager.sessions().isEmpty());
    // Waits for the session to appear and then for it to finish, since only finished tasks are
    // cleared.
    QTRY_VERIFY(!manager.sessions().first().isRunning());
    // Clearing the finished task is another change that would save the list.
    manager.clearFinishedTasks();
    QVERIFY(manager.sessions().isEmpty());
    // The bytes are still the damaged original.
    QCOMPARE(readWholeFile(path), QByteArray("{ not a list"));
    // Only sessions.json matches, so no temporary or backup copy was left beside it either.
    QCOMPARE(QDir(QuickTaskStore::quickTasksDirectory()).entryList({QStringLiteral("sessions.json*")}, QDir::Files),
             QStringList{QStringLiteral("sessions.json")});
}

void AppDelegateTest::notificationWhileARequestIsOpenOnlyRefreshesTheQueue()
{
    // A request is open before the notification arrives.
    const ComposerRequest open = writeRequest(QStringLiteral("open"));
    launch();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    ComposerPanelController *panel = m_delegate->composers().editorPanel();

    const ComposerRequest later = writeRequest(QStringLiteral("later"));
    const ComposerRequest answered = writeRequest(QStringLiteral("answered elsewhere"));
    // Marked completed as if another instance had answered it. The refresh must drop it.
    RequestFileIO::markRequestCompleted(answered.id);
    // The notification names only the "later" request. The whole folder is still read again, as
    // the removed "answered" file shows.
    m_delegate->editorRequests().handleRequestNotification(
        DistributedNotification{AppConstants::requestNotificationName, uuidText(later.id), {}});
    // The queue holds only the unanswered new request.
    QTRY_COMPARE(queuedIds(), QList<QUuid>{later.id});
    QCOMPARE(currentId(), std::optional(open.id));
    // Same pointer, so the open composer was neither replaced nor reopened.
    QCOMPARE(m_delegate->composers().editorPanel(), panel);
    // The completed request's file is removed during the refresh.
    QVERIFY(!QFile::exists(FileStore::requestURL(answered.id)));
}

void AppDelegateTest::floodOfNotificationsFromAnotherProcessReadsTheQueueOncePerBurst()
{
    launch();
    // A second center in this process observes the same bus, so the test can see when the marker
    // arrives.
    DistributedNotificationCenter observer;
    QVERIFY(observer.startObserving());
    const QString marker = QStringLiteral("zq.lumora.test-flood-delivered");
    // Every notification this observer receives is recorded, which is how the marker is detected.
    QSignalSpy delivered(&observer, &DistributedNotificationCenter::received);
    // Counts each time the delegate reports the queue, which happens on each read of the request
    // folder.
    QSignalSpy scans(&m_delegate->editorRequests(), &EditorRequestRoad::requestQueueChanged);

    // Posted while this process does not turn its event loop, so that they all wait for it at
    // once; the marker comes after the last of them. A blocking call on our own connection
    // returns once everything the bus sent before its answer has been handed to this thread.
    constexpr int flood = 20000;
    // QProcess::execute blocks this thread until the helper exits, so the notifications pile up
    // unread. The helper must exit with 0, meaning every post succeeded.
    QCOMPARE(QProcess::execute(QStringLiteral(LUMORA_NOTIFICATION_FLOOD),
                               {QString::number(flood), AppConstants::requestNotificationName}),
             0);
    // The marker is sent by a separate run after the flood, so it is the last notification to
    // reach this process.
    QCOMPARE(QProcess::execute(QStringLiteral(LUMORA_NOTIFICATION_FLOOD), {QStringLiteral("1"), marker}), 0);
    // The blocking call's reply arrives after everything the bus sent earlier, so the backlog is
    // now all queued for this thread.
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")).isValid());
    // The test waits up to two minutes for the event loop to drain the backlog, until the last
    // notification received is the marker.
    QTRY_VERIFY_WITH_TIMEOUT(
        !delivered.isEmpty() && delivered.last().first().value<DistributedNotification>().name == marker, 120000);

    // A tool that comes after the flood is shown and answered.
    const ComposerRequest after = writeRequest(QStringLiteral("after the flood"));
    // A single notification from this process is enough to read the folder and show the new
    // request.
    QVERIFY(observer.post(AppConstants::requestNotificationName));
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    QCOMPARE(currentId(), std::optional(after.id));
    m_delegate->editorRequests().composerPanelControllerDidSubmit(m_delegate->composers().editorPanel(),
                                                                  QStringLiteral("answered"), {}, std::nullopt, after);
    QCOMPARE(RequestFileIO::readResponse(after.id).updatedText, std::optional(QStringLiteral("answered")));
    // Every read of the folder reports the queue; one per notification would be 20,000.
    QVERIFY2(scans.count() < flood / 10, qPrintable(QStringLiteral("%1 reads of the queue").arg(scans.count())));
}

void AppDelegateTest::submitAnswersShowsTheNextAndHandsFocusBack()
{
    // Each request carries a source process id, and both processes have windows in the fake focus,
    // so either could receive focus back.
    const ComposerRequest first = writeRequest(QStringLiteral("first"), 4242);
    const ComposerRequest second = writeRequest(QStringLiteral("second"), 4343);
    m_focus->processesWithWindows = {4242, 4343};
    launch();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    // A QPointer becomes null when the panel is deleted, which the later wait relies on.
    QPointer<ComposerPanelController> firstPanel = m_delegate->composers().editorPanel();

    // Submitting writes a Submitted response with the text, removes the request file and moves the
    // queue on at once.
    m_delegate->editorRequests().composerPanelControllerDidSubmit(firstPanel, QStringLiteral("edited"), {},
                                                                  std::nullopt, first);
    const ComposerResponse response = RequestFileIO::readResponse(first.id);
    QVERIFY(response.disposition == Disposition::Submitted);
    QCOMPARE(response.updatedText, std::optional(QStringLiteral("edited")));
    QVERIFY(!QFile::exists(FileStore::requestURL(first.id)));
    // The next request is current at once and shown soon after.
    QCOMPARE(currentId(), std::optional(second.id));
    QVERIFY(m_delegate->editorRequests().queuedRequests().isEmpty());
    // The first panel is deleted later, through the event loop, not during the submit.
    QTRY_VERIFY(!firstPanel);
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    QCOMPARE(m_delegate->composers().editorPanel()->text(), QStringLiteral("second"));
    // The next composer is still open, so it keeps the focus: no hand-back yet.
    QTest::qWait(50);
    QVERIFY(m_focus->activatedProcesses.isEmpty());

    // An empty submission still counts as submitted. It gives an empty text, not a missing one.
    m_delegate->editorRequests().composerPanelControllerDidSubmit(m_delegate->composers().editorPanel(),
                                                                  QStringLiteral(""), {}, std::nullopt, second);
    QCOMPARE(RequestFileIO::readResponse(second.id).updatedText, std::optional(QString()));
    // Focus goes back to the source of the last answered request, process 4343, only once no
    // composer remains.
    QTRY_COMPARE(m_focus->activatedProcesses, QList<qint64>{4343});
    QVERIFY(!m_delegate->editorRequests().currentRequest());
    // With nothing shown, the application returns to the Accessory policy.
    QTRY_VERIFY(WindowActivationCoordinator::activationPolicy() == ActivationPolicy::Accessory);
}

void AppDelegateTest::cancelAnswersCancelledAndFocusGoesToTheSource()
{
    const ComposerRequest request = writeRequest(QStringLiteral("text"), 4242);
    // Process 4242 is listed only under its application class, not among processes with windows,
    // which leads to the fallback described below.
    m_focus->applications[QStringLiteral("XTerm")] = {4242};
    launch();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    // The source process has no window any more: the application of its class gets the focus.
    m_delegate->composers().editorPanel()->cancelPressed();
    // The Cancelled response is written synchronously by cancelPressed.
    QVERIFY(RequestFileIO::readResponse(request.id).disposition == Disposition::Cancelled);
    QVERIFY(!m_delegate->editorRequests().currentRequest());
    QTRY_COMPARE(m_focus->activatedProcesses, QList<qint64>{4242});
}

void AppDelegateTest::answeredRequestWhoseFileStaysIsNotShownAgain()
{
    // Two requests, so the test can show that the answered first one is not taken up again.
    const ComposerRequest first = writeRequest(QStringLiteral("first"));
    const ComposerRequest second = writeRequest(QStringLiteral("second"));
    launch();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    QCOMPARE(currentId(), std::optional(first.id));
    // The answer is written, but the request file cannot be removed.
    const QString path = FileStore::requestURL(first.id);
    const auto release = qScopeGuard([&] { unpin(path); });
    if (!pinInPlace(path))
        QSKIP("Neither a read-only folder nor an immutable file keeps a file in place here.");

    m_delegate->editorRequests().composerPanelControllerDidSubmit(m_delegate->composers().editorPanel(),
                                                                  QStringLiteral("edited"), {}, std::nullopt, first);
    // The answer is written even though the request file could not be removed.
    QCOMPARE(RequestFileIO::readResponse(first.id).updatedText, std::optional(QStringLiteral("edited")));
    QVERIFY(QFile::exists(path));
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    // The second request becomes current and the queue is empty, so the first one, still on disk,
    // was not queued again.
    QCOMPARE(currentId(), std::optional(second.id));
    QVERIFY(m_delegate->editorRequests().queuedRequests().isEmpty());
}

void AppDelegateTest::failedSubmitKeepsThePanelAndTheRequest()
{
    const ComposerRequest request = writeRequest(QStringLiteral("text"));
    launch();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    ComposerPanelController *panel = m_delegate->composers().editorPanel();
    // Breaks the responses folder so the submit cannot write its answer.
    breakResponsesFolder();
    m_delegate->editorRequests().composerPanelControllerDidSubmit(panel, QStringLiteral("edited"), {}, std::nullopt,
                                                                  request);
    // One alert, and a log entry under the editor source, report the failed write.
    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Failed to write the editor response."));
    QCOMPARE(ErrorLogManager::shared().entries().first().source, QStringLiteral("External Editor"));
    QTest::qWait(50);
    // After a short wait, the panel is still shown and the request is still current, so the user's
    // text is not lost.
    QVERIFY(shown(panel));
    QCOMPARE(currentId(), std::optional(request.id));

    // Once the disk is fine again the same panel submits.
    mendResponsesFolder();
    m_delegate->editorRequests().composerPanelControllerDidSubmit(panel, QStringLiteral("edited"), {}, std::nullopt,
                                                                  request);
    QCOMPARE(RequestFileIO::readResponse(request.id).updatedText, std::optional(QStringLiteral("edited")));
}

void AppDelegateTest::windowClosedByHandWhenTheCancelCannotBeWrittenLetsGo()
{
    const ComposerRequest request = writeRequest(QStringLiteral("text"));
    launch();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    QPointer<ComposerPanelController> panel = m_delegate->composers().editorPanel();
    breakResponsesFolder();
    // The user mends the disk while reading the alert.
    m_alerts->onRun = [](const Alert &) { mendResponsesFolder(); };
    // Closing the window by hand reports a cancel, and its response write fails into the broken
    // folder.
    panel->window()->close(); // by hand: the composer reports a cancel

    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Failed to write the cancel response."));
    // No response is written afterwards, even though the folder was mended during the alert.
    QVERIFY(!RequestFileIO::responseExists(request.id));
    // The request is not stuck behind a composer that is gone: it is shown again.
    QTRY_VERIFY(m_delegate->composers().editorPanel() && m_delegate->composers().editorPanel() != panel);
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    QCOMPARE(currentId(), std::optional(request.id));
    QCOMPARE(m_delegate->composers().editorPanel()->text(), QStringLiteral("text"));
}

void AppDelegateTest::quickTaskComposerStartsATaskAndHandsFocusBack()
{
    // The backend setting and the program variable make the quick task use the fake assistant.
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskBackend"), QStringLiteral("claude"));
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(fakeAssistant()));
    // The fake reports a frontmost terminal with process 777, which the composer records as its
    // source when it opens.
    m_focus->terminal = WindowFocus::Owner{QStringLiteral("XTerm"), 777}; // no frontmost window offscreen
    m_focus->processesWithWindows = {777};
    launch();
    QPointer<ComposerPanelController> panel = openQuickTaskComposer();
    // The source is captured when the composer opens, not when it submits.
    QCOMPARE(panel->scratchSourceContext(), std::optional(QuickTaskSourceContext{QStringLiteral("XTerm"), 777}));
    // An open quick-task composer is something a quit would close.
    m_alerts->answer = 1;
    QVERIFY(!m_delegate->applicationShouldTerminate());
    QCOMPARE(m_alerts->alerts.first().informativeText, QStringLiteral("1 open quick-task composer will be closed."));
    // Cleared so the later check for "no alert" only sees what the submit produces.
    m_alerts->alerts.clear();

    // The prompt has spaces and a newline around its words. Only containment of the words is
    // checked.
    const QString prompt = QStringLiteral("  run the tests \n");
    m_delegate->composers().composerPanelControllerDidSubmit(panel, prompt, {}, std::nullopt, std::nullopt);
    QVERIFY(m_alerts->alerts.isEmpty());
    // The composer closes at once; the program is verified meanwhile and then started.
    QVERIFY(m_delegate->composers().scratchPanels().isEmpty());
    QTRY_COMPARE(m_delegate->quickTaskManager().sessions().size(), 1);
    const QuickTaskSession session = m_delegate->quickTaskManager().sessions().first();
    QVERIFY(session.prompt.contains(QStringLiteral("run the tests")));
    QCOMPARE(session.sourceContext, std::optional(QuickTaskSourceContext{QStringLiteral("XTerm"), 777}));
    QVERIFY(m_delegate->composers().scratchPanels().isEmpty());
    QTRY_VERIFY(!panel);
    // Focus returns to the terminal that was in front when the composer opened.
    QTRY_COMPARE(m_focus->activatedProcesses, QList<qint64>{777});
}

void AppDelegateTest::quickTaskComposerThatCannotStart_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("text");
    // Columns: backend setting, typed text, whether a file is attached, whether the composer stays
    // open, and the expected alert message, where empty means no alert.
    QTest::addColumn<bool>("attached"); // a file goes with the text
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QString>("alert");
    // Text made only of blanks is treated as nothing to do. The composer closes quietly, with no
    // task and no alert.
    QTest::newRow("blanks only") << "claude"
                                 << " \n\t " << false << false << "";
    // Closing would lose the file: the composer stays and says the prompt is missing.
    QTest::newRow("attachment without text") << "claude"
                                             << " " << true << true << "";
    // The composer has closed at once; the failed start is told afterwards, and the prompt
    // comes back in a new composer.
    QTest::newRow("program missing") << "claude"
                                     << "do it" << true << false << "Failed to start the Claude task.";
    // Codex without its model cache has no usable preset.
    QTest::newRow("no preset") << "codex"
                               << "do it" << false << true << "No quick-task model preset is available.";
}

void AppDelegateTest::quickTaskComposerThatCannotStart()
{
    QFETCH(QString, backend);
    QFETCH(QString, text);
    QFETCH(bool, attached);
    QFETCH(bool, staysOpen);
    QFETCH(QString, alert);
    UserDefaults::standard().setValue(QStringLiteral("QuickTaskBackend"), backend);
    // The program variable points at a file that does not exist in the test home, so any
    // quick-task start fails.
    qputenv("CLAUDE_BIN_PATH", QFile::encodeName(m_home->filePath(QStringLiteral("no-such-program"))));
    launch();
    QPointer<ComposerPanelController> panel = openQuickTaskComposer();
    QList<ScratchAttachment> attachments;
    if (attached) {
        const QString file = m_home->filePath(QStringLiteral("notes.txt"));
        writeFileAtomically(file, "notes");
        // One attachment pointing at a real file. The reopened composer must carry an equal list.
        attachments.append({QUuid::createUuid(), file, false});
    }
    m_delegate->composers().composerPanelControllerDidSubmit(panel, text, attachments, std::nullopt, std::nullopt);
    // No session is created in any row.
    QVERIFY(m_delegate->quickTaskManager().sessions().isEmpty());
    // The rows that close the composer are checked here. The blanks-only row returns early with no
    // alert.
    if (!staysOpen) {
        QVERIFY(m_delegate->composers().scratchPanels().isEmpty());
        QTRY_VERIFY(!panel);
        if (alert.isEmpty()) {
            QVERIFY(m_alerts->alerts.isEmpty());
            return;
        }
        QTRY_COMPARE(m_alerts->alerts.size(), 1);
        QCOMPARE(m_alerts->alerts.first().message, alert);
        QCOMPARE(ErrorLogManager::shared().entries().first().source, QStringLiteral("Quick Tasks"));
        QVERIFY(m_delegate->quickTaskManager().sessions().isEmpty());
        // The failed start opens one new composer, holding the same text and attachments.
        QTRY_COMPARE(m_delegate->composers().scratchPanels().size(), 1);
        const ComposerPanelController *reopened = m_delegate->composers().scratchPanels().first();
        QCOMPARE(reopened->text(), text);
        QCOMPARE(reopened->scratchAttachments(), attachments);
        return;
    }
    // Stays open with no alert: the composer itself shows a message box child asking for a prompt.
    if (alert.isEmpty()) {
        QVERIFY(m_alerts->alerts.isEmpty());
        QVERIFY(shown(panel));
        const auto *sheet = panel->window()->findChild<QMessageBox *>();
        QVERIFY(sheet);
        QCOMPARE(sheet->text(), QStringLiteral("Enter a prompt before starting a quick task."));
        return;
    }
    // Stays open with an alert: the failure is reported while the same panel remains, with no
    // second composer.
    QCOMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.first().message, alert);
    QCOMPARE(ErrorLogManager::shared().entries().first().source, QStringLiteral("Quick Tasks"));
    QTest::qWait(50);
    QVERIFY(shown(panel));
    QCOMPARE(m_delegate->composers().scratchPanels().size(), 1);
}

void AppDelegateTest::closingTheEditorComposerFocusesAnOpenQuickTaskComposer()
{
    // Process 4242 has a window, so it could take focus back. The test checks that it does not.
    m_focus->processesWithWindows = {4242};
    launch();
    ComposerPanelController *scratch = openQuickTaskComposer();
    const ComposerRequest request = writeRequest(QStringLiteral("text"), 4242);
    m_delegate->editorRequests().processPendingRequests();
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    // Clears the windows activated while opening, so only activations after the cancel count.
    m_focus->activatedWindows.clear();

    m_delegate->composers().editorPanel()->cancelPressed();
    QTRY_VERIFY(!m_focus->activatedWindows.isEmpty());
    // The open quick-task composer is the window activated, not the terminal.
    QCOMPARE(m_focus->activatedWindows.last(), scratch->window()->windowHandle());
    QTest::qWait(50);
    // The 50 ms pause gives the delegate time to activate a process, which it must not do while a
    // composer is open.
    QVERIFY(m_focus->activatedProcesses.isEmpty()); // not back to the terminal while a composer is open
}

void AppDelegateTest::terminalEditorIsRefusedUnlessATerminalIsInFront_data()
{
    QTest::addColumn<QString>("situation");
    // Each row gives a situation name and the refusal message. A null message means the editor
    // opens.
    QTest::addColumn<QString>("message"); // empty: the editor opens
    QTest::newRow("another application in front")
        << QStringLiteral("other application") << QStringLiteral("A terminal is not the frontmost application.");
    QTest::newRow("nothing in front") << QStringLiteral("nothing")
                                      << QStringLiteral("A terminal is not the frontmost application.");
    QTest::newRow("keys cannot be sent") << QStringLiteral("untrusted")
                                         << QStringLiteral("Lumora types into a terminal through the X server's XTest "
                                                           "extension, which this display does not offer.");
    QTest::newRow("an editor request is open")
        << QStringLiteral("editor open") << QStringLiteral("A Lumora editor panel is already open on this computer.");
    QTest::newRow("the terminal has no focused window")
        << QStringLiteral("no window") << QStringLiteral("Lumora could not capture the terminal's focused window.");
    // A quick-task composer does not block the terminal editor. Only an open editor request does.
    QTest::newRow("only a quick-task composer is open") << QStringLiteral("quick task") << QString();
}

void AppDelegateTest::terminalEditorIsRefusedUnlessATerminalIsInFront()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    std::optional<ComposerRequest> waiting;
    // Only this row writes a request, which launch makes current so it blocks the editor.
    if (situation == QLatin1String("editor open"))
        waiting = writeRequest(QStringLiteral("from a tool"));
    launch();
    // Every row starts with the terminal in front, and each branch below then breaks one
    // condition.
    terminalInFront();
    if (situation == QLatin1String("other application"))
        m_terminals->frontmost = FrontmostApplication{QStringLiteral("firefox"), 9};
    else if (situation == QLatin1String("nothing"))
        m_terminals->focused.reset();
    else if (situation == QLatin1String("untrusted"))
        m_terminals->trusted = false;
    else if (situation == QLatin1String("no window"))
        m_terminals->frontmost = FrontmostApplication{QStringLiteral("XTerm"), 7070}, m_terminals->focused.reset();
    else if (situation == QLatin1String("quick task"))
        m_delegate->composers().presentScratchComposer(QStringLiteral("draft"), {}, std::nullopt);

    QString thrown;
    try {
        // Refusals come back as a thrown Error, whose message is compared. The message stays empty
        // when nothing is thrown.
        m_delegate->editorRequests().startRemoteExternalEditor(LumoraExternalEditorCommand{});
    } catch (const Error &error) {
        thrown = error.message();
    }
    QCOMPARE(thrown, message);
    if (!message.isEmpty()) {
        // A refused start leaves the current request as it was: the waiting one, or none.
        QCOMPARE(currentId(), waiting ? std::optional(waiting->id) : std::nullopt);
        return;
    }
    // An empty editor without a file, placed by and returning to the terminal.
    const ComposerRequest request = *m_delegate->editorRequests().currentRequest();
    QCOMPARE(m_delegate->composers().editorPanel()->text(), QString());
    QCOMPARE(request.filePath, std::nullopt);
    QCOMPARE(request.cwd, std::nullopt);
    // Process id 7070 and the class come from the frontmost terminal set up by terminalInFront.
    QCOMPARE(request.sourceApplicationPID, std::optional<qint32>(7070));
    QCOMPARE(request.sourceApplicationBundleIdentifier, std::optional(QStringLiteral("XTerm")));
    QVERIFY(m_delegate->editorRequests().hasCapturedTerminal(request.id));
    QVERIFY(m_delegate->composers().editorPanel()->allowsRemoteTerminalSubmit());
    // The request lives only in memory. No request file is written for it.
    QVERIFY(!QFile::exists(FileStore::requestURL(request.id)));
}

// Submitted twice (from the Mac and the phone at once): typed once; the second is refused.
void AppDelegateTest::terminalEditorTextIsTypedOnceThenTheComposerCloses()
{
    // The second submit must be refused while the first is still typing into the terminal.
    launch();
    terminalInFront();
    m_delegate->editorRequests().startRemoteExternalEditor(LumoraExternalEditorCommand{});
    const ComposerRequest request = *m_delegate->editorRequests().currentRequest();
    QPointer<ComposerPanelController> panel = m_delegate->composers().editorPanel();

    m_delegate->editorRequests().composerPanelControllerDidSubmit(panel, QStringLiteral("make test"), {}, std::nullopt,
                                                                  request);
    m_delegate->editorRequests().composerPanelControllerDidSubmit(panel, QStringLiteral("make test"), {}, std::nullopt,
                                                                  request);
    // The duplicate submit produces exactly one alert, naming the delivery already in progress.
    QTRY_COMPARE(m_alerts->alerts.size(), 1);
    QCOMPARE(m_alerts->alerts.first().message, QStringLiteral("Failed to submit to the terminal."));
    QCOMPARE(m_alerts->alerts.first().informativeText,
             QStringLiteral("Lumora is already submitting this editor text to the terminal."));

    QTRY_VERIFY(!m_delegate->editorRequests().currentRequest());
    // Paste then Return, once each, so the text was typed a single time.
    QCOMPARE(m_terminals->keys,
             (QList<TerminalControl::Key>{TerminalControl::Key::Paste, TerminalControl::Key::Return}));
    QTRY_VERIFY(!panel);
    QVERIFY(!m_delegate->editorRequests().hasCapturedTerminal(request.id));
    // The recovery record ends as Delivered and keeps the full text.
    QCOMPARE(recoveryRecord(request.id)->state, PendingTerminalSubmission::State::Delivered);
    QCOMPARE(recoveryRecord(request.id)->text, QStringLiteral("make test"));
    // No response file is written, since no tool is waiting on a file for this request.
    QVERIFY(!QFile::exists(FileStore::responseURL(request.id)));
    // Still one alert after the delivery finished, so the completed delivery reports nothing more.
    QCOMPARE(m_alerts->alerts.size(), 1);
}

// The composer is cancelled while its text is being typed and a tool's request opens; the
// delivery still ends (the record says delivered), and the tool's request stays open.
void AppDelegateTest::deliveryEndingAfterACancelLeavesTheNextRequestOpen()
{
    launch();
    terminalInFront();
    m_delegate->editorRequests().startRemoteExternalEditor(LumoraExternalEditorCommand{});
    const ComposerRequest request = *m_delegate->editorRequests().currentRequest();
    ComposerPanelController *panel = m_delegate->composers().editorPanel();
    // The submit starts the delivery, and the cancel below comes before it ends.
    m_delegate->editorRequests().composerPanelControllerDidSubmit(panel, QStringLiteral("make test"), {}, std::nullopt,
                                                                  request);
    panel->cancelPressed();
    // Right after the cancel, the delivery has not written its record yet.
    QVERIFY(!recoveryRecord(request.id));
    QVERIFY(!m_delegate->editorRequests().currentRequest());

    const ComposerRequest fromTool = writeRequest(QStringLiteral("from a tool"));
    // A tool's request arrives while the delivery is still running and becomes current.
    m_delegate->editorRequests().processPendingRequests();
    QCOMPARE(currentId(), std::optional(fromTool.id));
    // The delivery still ends and records Delivered, even though its composer was cancelled.
    QTRY_VERIFY(recoveryRecord(request.id).has_value());
    QCOMPARE(recoveryRecord(request.id)->state, PendingTerminalSubmission::State::Delivered);
    // The end of the delivery does not close or replace the tool's request.
    QCOMPARE(currentId(), std::optional(fromTool.id));
    QTRY_VERIFY(shown(m_delegate->composers().editorPanel()));
    QCOMPARE(m_delegate->composers().editorPanel()->text(), QStringLiteral("from a tool"));
    QVERIFY(!QFile::exists(FileStore::responseURL(request.id)));
}

void AppDelegateTest::launchReportsEveryUndeliveredText_data()
{
    // One row writes three valid records. The other also adds a file that cannot be parsed.
    QTest::addColumn<bool>("damaged");
    QTest::newRow("pending, failed and delivered records") << false;
    QTest::newRow("a record file that cannot be read") << true;
}

void AppDelegateTest::launchReportsEveryUndeliveredText()
{
    QFETCH(bool, damaged);
    const QString folder = FileStore::pendingTerminalSubmissionsDirectory();
    // A fixed time, so the record times are predictable. The three records are one second apart.
    const QDateTime then = QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate);
    const QUuid pending = QUuid::createUuid(), failed = QUuid::createUuid(), delivered = QUuid::createUuid();
    using State = PendingTerminalSubmission::State;
    PendingTerminalSubmissionFileIO::write(
        {pending, then, then, QStringLiteral("one"), 1, QStringLiteral("build"), State::Pending, {}}, folder);
    PendingTerminalSubmissionFileIO::write(
        {failed, then.addSecs(1), then, QStringLiteral("two"), 1, {}, State::Failed, QStringLiteral("gone")}, folder);
    PendingTerminalSubmissionFileIO::write(
        {delivered, then.addSecs(2), then, QStringLiteral("three"), 1, {}, State::Delivered, {}}, folder);
    // A lone "{" is not valid JSON, so reading the folder fails.
    if (damaged)
        writeFileAtomically(QDir(folder).filePath(QStringLiteral("damaged.json")), "{");
    launch();

    // The titles and details are collected oldest first, by prepending entries taken from the
    // newest-first log.
    QList<QPair<QString, QString>> entries;
    for (const ErrorLogEntry &entry : ErrorLogManager::shared().entries()) {
        // Every entry in these runs must come from the editor source.
        QCOMPARE(entry.source, QStringLiteral("External Editor"));
        entries.prepend({entry.title, entry.detail}); // the log is newest first
    }
    // One unreadable file makes the whole folder fail. A single entry reports it, and no record is
    // reported.
    if (damaged) {
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().first, QStringLiteral("Failed to open the terminal editor from the iPhone."));
        QVERIFY(
            entries.first().second.startsWith(QStringLiteral("Lumora could not inspect saved terminal submissions: ")));
        return;
    }
    // The pending and failed records are reported and the delivered one is not. Only the pending
    // record names a terminal window, "build".
    const QString title = QStringLiteral("Recovered terminal text that was not confirmed as delivered.");
    QCOMPARE(
        entries,
        (QList<QPair<QString, QString>>{
            {title,
             QStringLiteral("The complete text remains at ") + PendingTerminalSubmissionFileIO::url(pending, folder)
                 + QStringLiteral(". Terminal window: \u201Cbuild\u201D.")},
            {title,
             QStringLiteral("The complete text remains at ") + PendingTerminalSubmissionFileIO::url(failed, folder)
                 + QStringLiteral(".")},
        }));
    // Reported, not changed: the next launch reports them again.
    QCOMPARE(PendingTerminalSubmissionFileIO::loadAll(folder).size(), 3);
}

// Creates the application object and runs every test slot, calling init and cleanup around each
// one and running _data rows one at a time.
QTEST_MAIN(AppDelegateTest)
#include "tst_appdelegate.moc"
