// SPDX-License-Identifier: MIT
// The tray as a user meets it: a real tray host (trayer) under a window manager on the X
// display, clicks and keys sent through XTest (xdotool), quick tasks run by a fake assistant.
#include "agents/AppSettings.h"
#include "agents/QuickTaskManager.h"
#include "lumora/Async.h"
#include "agents/QuickTaskStore.h"
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerPanelControllerDelegate.h"
#include "composer/QuickTaskPresetChooser.h"
#include "composer/ComposerTextView.h"
#include "lumora/UserDefaults.h"
#include "platform/hotkeys/GlobalShortcutRegistry.h"
#include "platform/hotkeys/ShortcutStore.h"
#include "platform/hotkeys/X11HotkeyBackend.h"
#include "shell/QuickTaskInlineButton.h"
#include "shell/QuickTaskMenuItemView.h"
#include "common/ShortcutNames.h"
#include "shell/QuickTaskResults.h"
#include "shell/StatusMenuController.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

using namespace lumora;

namespace {

// Runs xdotool to completion and records a test failure unless it exits with 0; QCOMPARE only
// returns from this helper, so the calling test goes on after a failed call.
void xdotool(const QStringList &arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// Moves the real pointer to a global screen point and presses button 1 there, so the click reaches
// whichever window the X server has at that point (the embedded tray icon, a menu row), as a
// user's click would.
void clickAt(const QPoint &global)
{
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// What the application does with a submitted quick-task composer: start the task.
class QuickTaskStarter final : public QObject, public ComposerPanelControllerDelegate {
public:
    // Holds the manager by reference, so the manager must outlive this starter; the test resets
    // the starter after the manager only through member order.
    explicit QuickTaskStarter(QuickTaskManager &manager) : m_manager(manager) {}
    // Empty until starting a task throws; then it holds the exception's message, which
    // startTaskFromComposer requires to stay empty.
    QString lastError;

    // Starts the task with the composer's text and attachments, and closes the composer without
    // waiting for the start to finish. The preset is the composer's own, else the selected one
    // from the settings, else a default-constructed one.
    void composerPanelControllerDidSubmit(ComposerPanelController *controller, const QString &text,
                                          const QList<ScratchAttachment> &attachments,
                                          const std::optional<QuickTaskPreset> &preset,
                                          const std::optional<ComposerRequest> &) override
    {
        // The callback runs with this object as its context once the start's future has finished.
        async::whenFinished(
            m_manager.startTask(text, std::nullopt, attachments,
                                preset.value_or(AppSettings::selectedQuickTaskPreset().value_or(QuickTaskPreset{})),
                                AppSettings::quickTaskCLIBackend()),
            this, [this](QFuture<QuickTaskSession> started) {
                // waitForFinished rethrows an exception stored in the future; catching it here
                // turns a failed start into lastError instead of letting it leave the callback.
                try {
                    started.waitForFinished();
                } catch (const std::exception &error) {
                    lastError = QString::fromUtf8(error.what());
                }
            });
        // Marked as a close done by code before closing, the same order cleanupTestCase uses.
        controller->setProgrammaticClose(true);
        controller->close();
    }
    // Returns an empty future; these quick-task composers send nothing to a terminal in these
    // tests.
    QFuture<void> submitRemoteTerminalText(const QString &, ComposerPanelController *, const ComposerRequest &) override
    {
        return {};
    }
    // A cancelled composer closes the same way a submitted one does, but starts nothing.
    void composerPanelControllerDidCancel(ComposerPanelController *controller,
                                          const std::optional<ComposerRequest> &) override
    {
        controller->setProgrammaticClose(true);
        controller->close();
    }

private:
    QuickTaskManager &m_manager;
};

} // namespace

// All tests share one tray host, manager and status menu made in initTestCase, so they depend on
// their order: finishedTaskRowActions expects the stopped task from
// quickTaskFromTheComposerRunsInTheMenu to still be listed.
class TrayEndToEndTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void clickingTheIconShowsTheMenu();
    void quickTaskFromTheComposerRunsInTheMenu();
    void finishedTaskRowActions();
    void globalShortcutOpensTheQuickTaskComposer();

private:
    // Returns null when the menu does not show within 5 seconds of the click.
    QMenu *openMenuByClickingTheIcon();
    // Counts only the quick-task rows of the menu, skipping every other item; null when there are
    // fewer rows than index + 1.
    QuickTaskMenuItemView *row(int index);
    QuickTaskInlineButton *button(QuickTaskMenuItemView *view, const QString &title);
    QString scenario(const QString &name, const QString &body);
    void startTaskFromComposer(const QString &prompt);

    // Entered in initTestCase, so the settings and task store of the whole run live in a temporary
    // home.
    lumora::test::TestHome m_dir;
    QProcess m_trayer;
    std::unique_ptr<QuickTaskManager> m_manager;
    std::unique_ptr<QuickTaskResults> m_results;
    std::unique_ptr<StatusMenuController> m_controller;
    std::unique_ptr<QuickTaskStarter> m_starter;
    // Each composer opened through the openScratchComposer command, in order; the pointers turn
    // null once a composer is deleted, and a grown size is how the tests see a new one.
    QList<QPointer<ComposerPanelController>> m_composers;
    // Ids of sessions for which the manager emitted retryRequested; nothing else reacts to a retry
    // here.
    QList<QUuid> m_retried;
};

void TrayEndToEndTest::initTestCase()
{
    // Stops the whole run at once when there is no X display to grab keys on.
    QVERIFY2(X11HotkeyBackend::isAvailable(), "needs an X display (QT_QPA_PLATFORM=xcb)");
    // Points HOME and the XDG variables at the temporary home before any settings or task
    // directories are read or made.
    m_dir.enter();
    qputenv("SHELL", "/bin/sh");
    // Only the Claude path leads to a program, the fake assistant under the source tree; the
    // others lead nowhere, and the backend setting below picks "claude". The fake's behaviour per
    // test comes from FAKE_AGENT_SCENARIO.
    const QByteArray fake = qgetenv("LUMORA_TEST_SOURCE_DIR") + "/tests/fixtures/quicktasks/fake-assistant";
    qputenv("CLAUDE_BIN_PATH", fake);
    qputenv("CODEX_BIN_PATH", "/nonexistent/codex");
    qputenv("OPENCODE_BIN_PATH", "/nonexistent/opencode");
    UserDefaults::standard().setValue(AppSettings::Keys::quickTaskBackend, QStringLiteral("claude"));
    QuickTaskStore::ensureDirectoriesExist();

    // The tray host: a panel at the top edge that embeds tray icons.
    m_trayer.setProgram(QStringLiteral("trayer"));
    // A 24-pixel panel at the top right that asks the window manager to treat it as a dock and is
    // as wide as its icons need.
    m_trayer.setArguments({QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                           QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                           QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                           QStringLiteral("true")});
    // waitForStarted only confirms that trayer was launched; the tray is usable once Qt reports a
    // system tray, which can take up to 10 seconds.
    m_trayer.start();
    QVERIFY(m_trayer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);

    // Made in dependency order: the results and the status menu controller both take the manager
    // by reference.
    m_manager = std::make_unique<QuickTaskManager>();
    m_results = std::make_unique<QuickTaskResults>(*m_manager, nullptr);
    m_controller = std::make_unique<StatusMenuController>(*m_manager, *m_results);
    m_starter = std::make_unique<QuickTaskStarter>(*m_manager);
    QObject::connect(m_manager.get(), &QuickTaskManager::retryRequested,
                     [this](const QuickTaskSession &session) { m_retried << session.id; });
    // The one way composers are made in these tests, used both by the menu's "Quick Tasks" item
    // and by the global shortcut; each composer gets the test object as parent and the starter as
    // delegate.
    m_controller->commands.openScratchComposer = [this] {
        auto *composer = new ComposerPanelController(std::nullopt, QString(), {}, std::nullopt, this);
        composer->setComposerDelegate(m_starter.get());
        composer->showWindow();
        composer->completeInitialPlacement();
        m_composers << composer;
    };
    m_controller->commands.quit = [] {};
    // Called after the commands are set, so the menu's items are wired to these lambdas.
    m_controller->configureStatusItem();
    // The icon is embedded once the tray gives it a place.
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->statusItem()->geometry().isEmpty(), 10000);
    // The tray maps the icon and settles the panel's size just after embedding it.
    QTest::qWait(1000);
}

void TrayEndToEndTest::cleanupTestCase()
{
    // Closes each composer still alive (null entries are skipped), then stops any task still
    // running so that no fake assistant outlives the run.
    for (const auto &composer : std::as_const(m_composers)) {
        if (composer) {
            composer->setProgrammaticClose(true);
            composer->close();
        }
    }
    m_manager->stopAllTasksForTermination();
    m_controller.reset();
    // Asks trayer to end and waits at most 3 seconds for it.
    m_trayer.terminate();
    m_trayer.waitForFinished(3000);
}

QMenu *TrayEndToEndTest::openMenuByClickingTheIcon()
{
    QMenu *menu = m_controller->statusMenu();
    // A menu left open is closed first, so the click below opens it rather than acting on a shown
    // menu.
    if (menu->isVisible())
        menu->close();
    clickAt(m_controller->statusItem()->geometry().center());
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000))
        return nullptr;
    QTest::qWait(100);
    return menu;
}

QuickTaskMenuItemView *TrayEndToEndTest::row(int index)
{
    int seen = 0;
    for (QAction *action : m_controller->statusMenu()->actions()) {
        // Rows are told apart from other items by their object name, and each such action is
        // expected to be a QWidgetAction whose widget is the row view.
        if (action->objectName() != StatusMenuController::quickTaskSessionIdentifier)
            continue;
        if (seen++ == index)
            return qobject_cast<QuickTaskMenuItemView *>(qobject_cast<QWidgetAction *>(action)->defaultWidget());
    }
    return nullptr;
}

QuickTaskInlineButton *TrayEndToEndTest::button(QuickTaskMenuItemView *view, const QString &title)
{
    // First inline button whose text is exactly the title, or null; a null result is also how a
    // missing button is asserted.
    for (auto *candidate : view->findChildren<QuickTaskInlineButton *>()) {
        if (candidate->text() == title)
            return candidate;
    }
    return nullptr;
}

// Writes the body as a script file in the temporary folder and returns its path, which the tests
// hand to the fake assistant through FAKE_AGENT_SCENARIO.
QString TrayEndToEndTest::scenario(const QString &name, const QString &body)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(body.toUtf8());
    return path;
}

void TrayEndToEndTest::startTaskFromComposer(const QString &prompt)
{
    const QMenu *menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    // The first menu item must be "Quick Tasks"; clicking it runs openScratchComposer, which adds
    // exactly one composer.
    QAction *quickTasks = menu->actions().first();
    QCOMPARE(quickTasks->text(), QStringLiteral("Quick Tasks"));
    const int before = int(m_composers.size());
    clickAt(menu->mapToGlobal(menu->actionGeometry(quickTasks).center()));
    QTRY_COMPARE(m_composers.size(), before + 1);
    ComposerPanelController *composer = m_composers.last();
    QVERIFY(QTest::qWaitForWindowExposed(composer->window()));
    // Typing waits until the composer's availability check has finished and it reports ready.
    QTRY_VERIFY(!composer->presetChooser()->isScratchComposerAvailabilityCheckRunning());
    QVERIFY(composer->isReady());
    // The session count before submitting; a larger count afterwards is how the new task is seen.
    const qsizetype sessionsBefore = m_manager->sessions().size();
    QTest::keyClicks(composer->textView(), prompt);
    // Ctrl+Return submits; the keys go to the text view as Qt events rather than through the X
    // server.
    QTest::keyClick(composer->textView(), Qt::Key_Return, Qt::ControlModifier);
    // The starter closes the composer on submit, so its window is either gone or hidden.
    QTRY_VERIFY(!composer->window() || !composer->window()->isVisible());
    // The program is verified after the composer closed; then the session is there.
    QTRY_VERIFY(m_manager->sessions().size() > sessionsBefore || !m_starter->lastError.isEmpty());
    // Catches a start that failed: the loop above also ends when lastError is set.
    QCOMPARE(m_starter->lastError, QString());
}

void TrayEndToEndTest::clickingTheIconShowsTheMenu()
{
    QMenu *menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    QVERIFY(m_controller->isStatusMenuOpen());
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Quick Tasks"));
    QCOMPARE(menu->actions().last()->text(), QStringLiteral("Quit Lumora"));
    // Escape goes through the X server to the open menu; afterwards the controller must also
    // report the menu as closed.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY(!menu->isVisible());
    QVERIFY(!m_controller->isStatusMenuOpen());
}

void TrayEndToEndTest::quickTaskFromTheComposerRunsInTheMenu()
{
    // The fake assistant prints one line and then sleeps for 60 seconds, so the task stays running
    // until it is stopped.
    qputenv("FAKE_AGENT_SCENARIO",
            scenario(QStringLiteral("long"), QStringLiteral("echo working\nsleep 60\n")).toLocal8Bit());
    startTaskFromComposer(QStringLiteral("Summarise the build log"));
    QTRY_COMPARE(m_manager->runningSessionCount(), 1);

    // The glyph blinks while the task runs.
    QVERIFY(m_controller->isBlinking());
    // Waiting for the prompt to disappear and then come back, each within 2 seconds, observes one
    // blink of the glyph.
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->showsStatusItemPrompt(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->showsStatusItemPrompt(), 2000);

    QMenu *menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    QuickTaskMenuItemView *running = row(0);
    QVERIFY(running);
    QCOMPARE(running->title(), QStringLiteral("Summarise the build log"));
    QVERIFY2(running->detail().startsWith(QStringLiteral("Running")), qPrintable(running->detail()));
    // The pointer over the row gives it the highlighted look; away from it, the plain one.
    QVERIFY(!running->isMenuItemHighlighted());
    // A point 20 pixels from the row's right edge and 10 down lies inside the row; the real
    // pointer is moved there so the hover comes from the X server.
    const QPoint rowCentre = running->mapToGlobal(QPoint(running->width() - 20, 10));
    xdotool({QStringLiteral("mousemove"), QString::number(rowCentre.x()), QString::number(rowCentre.y())});
    QTRY_VERIFY(running->isMenuItemHighlighted());
    QAction *quickTasks = menu->actions().first();
    const QPoint itemCentre = menu->mapToGlobal(menu->actionGeometry(quickTasks).center());
    xdotool({QStringLiteral("mousemove"), QString::number(itemCentre.x()), QString::number(itemCentre.y())});
    QTRY_VERIFY(!running->isMenuItemHighlighted());
    // A running row offers Stop but not Delete.
    QuickTaskInlineButton *stop = button(running, QStringLiteral("Stop"));
    QVERIFY(stop);
    QVERIFY(!button(running, QStringLiteral("Delete")));

    clickAt(stop->mapToGlobal(stop->rect().center()));
    QTRY_VERIFY(!menu->isVisible()); // Stop closes the menu first
    // Stopping must end the task within 5 seconds and leave the session Cancelled; the glyph stops
    // blinking and shows the prompt steadily.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->runningSessionCount(), 0, 5000);
    QCOMPARE(m_manager->sessions().first().status, QuickTaskSession::Status::Cancelled);
    QVERIFY(!m_controller->isBlinking());
    QVERIFY(m_controller->showsStatusItemPrompt());

    menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    QVERIFY2(row(0)->detail().startsWith(QStringLiteral("Stopped")), qPrintable(row(0)->detail()));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY(!menu->isVisible());
}

void TrayEndToEndTest::finishedTaskRowActions()
{
    // The fake assistant prints one line and exits, so the task succeeds and that line becomes its
    // response.
    qputenv("FAKE_AGENT_SCENARIO",
            scenario(QStringLiteral("answer"), QStringLiteral("echo 'The answer is 42.'\n")).toLocal8Bit());
    startTaskFromComposer(QStringLiteral("What is the answer?"));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->runningSessionCount(), 0, 10000);
    // The session that just finished, the top row in the menu.
    const QuickTaskSession finished = m_manager->menuSessions(1).first();
    QCOMPARE(finished.status, QuickTaskSession::Status::Succeeded);

    // Copy: the final response goes on the clipboard, the menu closes.
    QMenu *menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    QCOMPARE(row(0)->title(), QStringLiteral("What is the answer?"));
    QVERIFY2(row(0)->detail().startsWith(QStringLiteral("Succeeded")), qPrintable(row(0)->detail()));
    QuickTaskInlineButton *copy = button(row(0), QStringLiteral("Copy"));
    QVERIFY(copy);
    clickAt(copy->mapToGlobal(copy->rect().center()));
    QTRY_VERIFY(!menu->isVisible());
    // Copy must leave exactly the fake assistant's output on the clipboard.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("The answer is 42."));

    // Retry: handed to the application, which opens a composer with it.
    menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    QuickTaskInlineButton *retry = button(row(0), QStringLiteral("Retry"));
    clickAt(retry->mapToGlobal(retry->rect().center()));
    QTRY_VERIFY(!menu->isVisible());
    // Retry only makes the manager emit retryRequested for that session; exactly one request with
    // its id must arrive.
    QCOMPARE(m_retried, QList<QUuid>{finished.id});

    // Delete keeps the menu open and takes the row away; the stopped task stays.
    menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    QuickTaskInlineButton *remove = button(row(0), QStringLiteral("Delete"));
    clickAt(remove->mapToGlobal(remove->rect().center()));
    // Deleting the finished task leaves only the cancelled one from
    // quickTaskFromTheComposerRunsInTheMenu, so this test relies on running after that one.
    QTRY_COMPARE(m_manager->sessions().size(), 1);
    QVERIFY(menu->isVisible());
    QVERIFY(row(0) && row(0)->title() == QStringLiteral("Summarise the build log"));
    QVERIFY(!row(1));

    // Clear Finished Tasks empties the list.
    QAction *clear = nullptr;
    // The clear item is found by its object name, not by its text or position.
    for (QAction *action : menu->actions()) {
        if (action->objectName() == StatusMenuController::clearFinishedItemIdentifier)
            clear = action;
    }
    QVERIFY(clear);
    clickAt(menu->mapToGlobal(menu->actionGeometry(clear).center()));
    // Clearing also removes the stopped task, leaving no sessions.
    QTRY_VERIFY(m_manager->sessions().isEmpty());
}

void TrayEndToEndTest::globalShortcutOpensTheQuickTaskComposer()
{
    // The backend and registry live only for this test; the key is bound in the shortcut store
    // first and then registered with the same command the menu item runs.
    X11HotkeyBackend backend;
    GlobalShortcutRegistry registry(backend, UserDefaults::standard());
    ShortcutStore::standard().setShortcut(ShortcutNames::openScratchComposer(),
                                          QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K));
    registry.registerShortcut(ShortcutNames::openScratchComposer(), {}, m_controller->commands.openScratchComposer);
    // Active means the combination was actually registered with the X server.
    QCOMPARE(registry.state(ShortcutNames::openScratchComposer().rawName), GlobalShortcutRegistry::State::Active);
    const int before = int(m_composers.size());
    // xdotool sends the keys through the X server, so they reach the global grab without any Qt
    // window having the focus.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
    QTRY_COMPARE(m_composers.size(), before + 1);
    QVERIFY(QTest::qWaitForWindowExposed(m_composers.last()->window()));
    // The shortcut opens a quick-task composer, not an editor composer.
    QVERIFY(!m_composers.last()->isEditorComposer());
    // The menu's "Quick Tasks" item shows the combination.
    QMenu *menu = openMenuByClickingTheIcon();
    QVERIFY(menu);
    QCOMPARE(menu->actions().first()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+K")));
    // No other item shows keys.
    for (QAction *item : menu->actions().mid(1))
        QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->text()));
    // The composer this test opened stays open; cleanupTestCase closes it.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
}

// Creates the application object and runs the test slots in the order they are declared.
QTEST_MAIN(TrayEndToEndTest)
#include "tst_trayendtoend.moc"
