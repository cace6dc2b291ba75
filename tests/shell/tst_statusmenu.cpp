// SPDX-License-Identifier: MIT
#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "lumora/AtomicFile.h"
#include "lumora/UserDefaults.h"
#include "platform/hotkeys/ShortcutStore.h"
#include "shell/QuickTaskInlineButton.h"
#include "shell/QuickTaskMenuItemView.h"
#include "common/ShortcutNames.h"
#include "shell/StatusItemIcon.h"
#include "shell/QuickTaskResults.h"
#include "shell/StatusMenuController.h"
#include "../support/TestHome.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

using namespace lumora;

namespace {

// The answer's file, as a run that wrote it whole leaves it.
void keepAnswer(const QUuid &id, const QString &answer)
{
    // Creates the store's folders first so the atomic write has somewhere to land. An empty answer
    // writes no file at all, so a session given "" has no kept answer and its row offers no Copy.
    QuickTaskStore::ensureDirectoriesExist();
    if (!answer.isEmpty())
        writeFileAtomically(QuickTaskStore::answerURL(id), answer.toUtf8());
}

// Sessions from a compact text: "R5" is a running session started 5 minutes ago, "S3"
// succeeded, "F" failed, "C" cancelled; each has the prompt "task <minutes>".
QList<QuickTaskSession> sessionsFrom(const QString &text, const QString &directory)
{
    // Sessions come back in the order of the text, so the menu's own ordering is what the expected
    // rows check.
    QList<QuickTaskSession> sessions;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &word : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QuickTaskSession session;
        session.id = QUuid::createUuid();
        // A letter with no number, such as "F", gives toInt() of an empty string, which is 0:
        // started now, prompt "task 0".
        const int minutes = word.mid(1).toInt();
        session.prompt = QStringLiteral("task %1").arg(minutes);
        session.workingDirectory = directory;
        // Example "R5": minutes is 5, prompt "task 5", started 300 s before now. A smaller number
        // therefore means a newer session.
        session.startedAt = now.addSecs(-60 * minutes);
        // Only the first letter picks the status; any letter other than R, S or F, not just C,
        // becomes Cancelled.
        switch (word.at(0).toLatin1()) {
        case 'R': session.status = QuickTaskSession::Status::Running; break;
        case 'S': session.status = QuickTaskSession::Status::Succeeded; break;
        case 'F': session.status = QuickTaskSession::Status::Failed; break;
        default: session.status = QuickTaskSession::Status::Cancelled; break;
        }
        // Running sessions keep no finish time. Finished ones end 30 s after their start, so the
        // finishing order matches the starting order.
        if (!session.isRunning())
            session.finishedAt = session.startedAt.addSecs(30);
        sessions << session;
    }
    return sessions;
}

// The menu as text: "---" for a separator, "row: <title>" for a quick-task row,
// "(off) <title>" for a disabled item, and an item's keys after it in brackets.
QStringList describe(QMenu *menu)
{
    // A separator is checked first and then the quick-task objectName. A row line therefore never
    // shows "(off)" or keys, even if its action has them.
    QStringList lines;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            lines << QStringLiteral("---");
        else if (action->objectName() == StatusMenuController::quickTaskSessionIdentifier)
            lines << QStringLiteral("row: ") + action->text();
        else
            lines << (action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text()
                    + (action->shortcut().isEmpty() ? QString()
                                                    : QStringLiteral(" [%1]").arg(action->shortcut().toString()));
    }
    return lines;
}

// Counts only quick-task rows, so row 0 is the first task row whatever precedes it. It returns
// nullptr when the menu has fewer rows than asked for.
QuickTaskMenuItemView *rowView(QMenu *menu, int row)
{
    int seen = 0;
    for (QAction *action : menu->actions()) {
        if (action->objectName() != StatusMenuController::quickTaskSessionIdentifier)
            continue;
        if (seen++ == row)
            return qobject_cast<QuickTaskMenuItemView *>(qobject_cast<QWidgetAction *>(action)->defaultWidget());
    }
    return nullptr;
}

// Titles come in findChildren order. The tests compare them with the configuration's action order,
// e.g. Retry before Delete.
QStringList buttonTitles(QuickTaskMenuItemView *view)
{
    QStringList titles;
    for (auto *button : view->findChildren<QuickTaskInlineButton *>())
        titles << button->text();
    return titles;
}

// Returns the first inline button whose text matches, or nullptr when the row has no such button.
QuickTaskInlineButton *button(QuickTaskMenuItemView *view, const QString &title)
{
    for (auto *button : view->findChildren<QuickTaskInlineButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Each request gets a fresh id and the current time. A nullopt path is the case the menu shows as
// "Editing scratch".
ComposerRequest request(const std::optional<QString> &filePath)
{
    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.createdAt = QDateTime::currentDateTimeUtc();
    request.filePath = filePath;
    return request;
}

} // namespace

// Each test function gets a new manager, results and controller from init(). The test home is
// entered once for the whole run.
class StatusMenuTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void menuContents_data();
    void menuContents();
    void commandsWithoutHandlersAreDisabled();
    void quickTasksItemShowsTheRecordedShortcut();
    void rowConfiguration_data();
    void rowConfiguration();
    void rowTitleIsOneTrimmedLine();
    void deleteKeepsTheMenuOpenAndReplacesTheSection();
    void copyAndRetryCloseTheMenuFirst();
    void sessionFinishingWhileOpenReplacesItsRow();
    void openMenuRefreshesRowTexts();
    void rowFollowsTheMenuHighlight();
    void iconBlinksWhileATaskRuns();
    void glyphDrawsThePromptLineOnlyWhenAsked();
    void detailLineKeepsStatusAndAge_data();
    void detailLineKeepsStatusAndAge();
    void templateGlyphBringsItsOwnContrast_data();
    void templateGlyphBringsItsOwnContrast();
    void separatorsAreNormalized_data();
    void separatorsAreNormalized();

private:
    // Puts the given sessions in the manager and rebuilds the status menu right away, without
    // opening it.
    void build(const QString &sessions);

    // Entered once in initTestCase; it provides the home folder that all sessions run in.
    lumora::test::TestHome m_dir;
    // Created before the results and the controller, which are given references to it.
    std::unique_ptr<QuickTaskManager> m_manager;
    std::unique_ptr<QuickTaskResults> m_results;
    std::unique_ptr<StatusMenuController> m_controller;
    // Home path used as every generated session's working directory and as the base of the
    // relative folders in rowConfiguration.
    QString m_home;
};

void StatusMenuTest::initTestCase()
{
    // The home is entered before any session is made, so paths under it are shortened to "~" in
    // detail lines.
    m_dir.enter();
    m_home = m_dir.home();
}

void StatusMenuTest::init()
{
    // Order matters: results take the manager, and the controller takes both, so each must exist
    // before the next.
    m_manager = std::make_unique<QuickTaskManager>();
    m_results = std::make_unique<QuickTaskResults>(*m_manager, nullptr);
    m_controller = std::make_unique<StatusMenuController>(*m_manager, *m_results);
    auto nothing = [] {};
    // Six no-op handlers make every command item enabled. A test that nulls one sees that item
    // turn "(off)".
    m_controller->commands = {nothing, nothing, nothing, nothing, nothing, nothing};
    // Configured here so that statusMenu() already has a menu when a test first uses it.
    m_controller->configureStatusItem();
}

void StatusMenuTest::cleanup()
{
    // Torn down in the reverse order of construction, so nothing holding a reference outlives the
    // manager.
    m_controller.reset();
    m_results.reset();
    m_manager.reset();
    // Clears the shortcut recorded by quickTasksItemShowsTheRecordedShortcut. Otherwise later
    // menus would show "[Ctrl+Alt+Space]" on "Quick Tasks".
    ShortcutStore::standard().reset(ShortcutNames::openScratchComposer());
}

void StatusMenuTest::build(const QString &sessions)
{
    // Every session runs in the home folder, so their detail lines carry only status and age.
    m_manager->setSessions(sessionsFrom(sessions, m_home));
    // Built explicitly because setSessions() on its own announces no change to the controller (see
    // openMenuRefreshesRowTexts).
    m_controller->rebuildStatusMenu(m_controller->statusMenu());
}

void StatusMenuTest::menuContents_data()
{
    // Sessions use the compact text of sessionsFrom, e.g. "S1,R5".
    QTest::addColumn<QString>("sessions");
    QTest::addColumn<QString>("openRequest"); // "" none, "-" without a file path, else its path
    QTest::addColumn<int>("queued");
    QTest::addColumn<QString>("pendingListing"); // "none", "one" or "fails"
    QTest::addColumn<bool>("errors");
    QTest::addColumn<QStringList>("expected");

    // Every built menu ends with these four lines, whatever comes before them.
    const QStringList tail{QStringLiteral("Pair iPhone\u2026"), QStringLiteral("Preferences\u2026"),
                           QStringLiteral("---"), QStringLiteral("Quit Lumora")};
    const QString quickTasks = QStringLiteral("Quick Tasks");
    const QString clear = QStringLiteral("Clear Finished Tasks");
    const QString resume = QStringLiteral("Resume Waiting Edit");
    // Expected row lines, written with the same "task <minutes>" prompts that sessionsFrom
    // produces.
    auto rows = [](std::initializer_list<int> minutes) {
        QStringList lines;
        for (int m : minutes)
            lines << QStringLiteral("row: task %1").arg(m);
        return lines;
    };

    // With no sessions there is only the header and one separator; "Clear Finished Tasks" appears
    // only when a finished session exists.
    QTest::newRow("nothing at all") << ""
                                    << "" << 0 << "none" << false
                                    << QStringList{quickTasks, QStringLiteral("---")} + tail;
    // Running rows come first, newest first: R3, then R5. Finished rows follow, newest first: S1,
    // F2, C4, S6. S7 is left out, so six rows at most are shown.
    QTest::newRow("seven sessions, two running")
        << "S1,R5,F2,R3,C4,S6,S7"
        << "" << 0 << "none" << false
        << QStringList{quickTasks} + rows({3, 5, 1, 2, 4, 6}) + QStringList{QStringLiteral("---"), clear} + tail;
    // With nothing finished, the section ends at its separator with no Clear item.
    QTest::newRow("only running sessions")
        << "R1,R2"
        << "" << 0 << "none" << false
        << QStringList{quickTasks} + rows({1, 2}) + QStringList{QStringLiteral("---")} + tail;
    // Six running rows fill the section, so S0 is not shown even though it is the newest session.
    // Its presence still adds Clear.
    QTest::newRow("six running and one finished")
        << "R1,R2,R3,R4,R5,R6,S0"
        << "" << 0 << "none" << false
        << QStringList{quickTasks} + rows({1, 2, 3, 4, 5, 6}) + QStringList{QStringLiteral("---"), clear} + tail;
    // An open request shows as a disabled item named by the file's last component. The two queued
    // requests are then not counted, and no Resume item appears.
    QTest::newRow("request open, two queued")
        << ""
        << "/tmp/work/prompt.md" << 2 << "none" << false
        << QStringList{quickTasks, QStringLiteral("---"), QStringLiteral("(off) Editing prompt.md"),
                       QStringLiteral("---")}
            + tail;
    // An open request without a file path shows as "scratch".
    QTest::newRow("request open without a file")
        << ""
        << "-" << 0 << "none" << false
        << QStringList{quickTasks, QStringLiteral("---"), QStringLiteral("(off) Editing scratch"),
                       QStringLiteral("---")}
            + tail;
    // One recoverable request file, with no session rows, puts Resume directly below the header.
    QTest::newRow("waiting request file")
        << ""
        << "" << 0 << "one" << false << QStringList{quickTasks, resume, QStringLiteral("---")} + tail;
    // Resume joins Clear in the same section below the rows.
    QTest::newRow("waiting request file below rows") << "S1"
                                                     << "" << 0 << "one" << false
                                                     << QStringList{quickTasks} + rows({1})
            + QStringList{QStringLiteral("---"), clear, resume, QStringLiteral("---")} + tail;
    // The listing throws here. The menu still builds, with no Resume item, so the exception never
    // reaches build().
    QTest::newRow("listing fails") << ""
                                   << "" << 0 << "fails" << false
                                   << QStringList{quickTasks, QStringLiteral("---")} + tail;
    // A queue without an open request gives a disabled count item plus Resume, in a section of its
    // own.
    QTest::newRow("one queued") << ""
                                << "" << 1 << "none" << false
                                << QStringList{quickTasks, QStringLiteral("---"),
                                               QStringLiteral("(off) 1 queued request(s)"), resume,
                                               QStringLiteral("---")}
            + tail;
    // The queue section follows the Clear section, with a separator between them.
    QTest::newRow("finished rows and a queue")
        << "S1"
        << "" << 3 << "none" << false
        << QStringList{quickTasks} + rows({1}) + QStringList{QStringLiteral("---"),
                                                             clear,
                                                             QStringLiteral("---"),
                                                             QStringLiteral("(off) 3 queued request(s)"),
                                                             resume,
                                                             QStringLiteral("---")}
            + tail;
    // Errors is placed after Preferences, just before the last separator.
    QTest::newRow("error log not empty") << ""
                                         << "" << 0 << "none" << true
                                         << QStringList{quickTasks, QStringLiteral("---"),    tail[0],
                                                        tail[1],    QStringLiteral("Errors"), tail[2],
                                                        tail[3]};
}

void StatusMenuTest::menuContents()
{
    QFETCH(QString, sessions);
    QFETCH(QString, openRequest);
    QFETCH(int, queued);
    QFETCH(QString, pendingListing);
    QFETCH(bool, errors);
    QFETCH(QStringList, expected);

    // Counts the calls to the recoverable-request listing, which the last check of menuContents
    // compares.
    int listings = 0;
    // The lambdas capture the fetched row values by reference; they are read during build() below.
    m_controller->sources.currentRequest = [&]() -> std::optional<ComposerRequest> {
        if (openRequest.isEmpty())
            return std::nullopt;
        // "-" gives a request without a path; any other non-empty value becomes the file path.
        return request(openRequest == QLatin1String("-") ? std::nullopt : std::optional(openRequest));
    };
    m_controller->sources.queuedRequests = [&] {
        QList<ComposerRequest> list;
        // Example: queued 3 gives /tmp/q0, /tmp/q1 and /tmp/q2.
        for (int i = 0; i < queued; ++i)
            list << request(QStringLiteral("/tmp/q%1").arg(i));
        return list;
    };
    m_controller->sources.recoverablePendingRequests = [&]() -> QList<ComposerRequest> {
        ++listings;
        // Stands in for an unreadable folder. The expected rows show that the controller survives
        // it.
        if (pendingListing == QLatin1String("fails"))
            throw std::runtime_error("unreadable queue folder");
        if (pendingListing == QLatin1String("one"))
            return {request(QStringLiteral("/tmp/waiting"))};
        return {};
    };
    // True only in the "error log not empty" row, which adds the Errors item.
    m_controller->sources.hasErrorLogEntries = [&] { return errors; };

    build(sessions);
    QCOMPARE(describe(m_controller->statusMenu()), expected);
    // The queue folder is listed only when nothing is open and nothing is queued.
    QCOMPARE(listings, openRequest.isEmpty() && queued == 0 ? 1 : 0);
}

void StatusMenuTest::commandsWithoutHandlersAreDisabled()
{
    // Nulling a handler leaves its item in the menu but disabled. Quit keeps its handler and stays
    // enabled.
    m_controller->commands.pairIPhone = nullptr;
    m_controller->commands.openPreferences = nullptr;
    build(QString());
    QCOMPARE(
        describe(m_controller->statusMenu()),
        (QStringList{QStringLiteral("Quick Tasks"), QStringLiteral("---"), QStringLiteral("(off) Pair iPhone\u2026"),
                     QStringLiteral("(off) Preferences\u2026"), QStringLiteral("---"), QStringLiteral("Quit Lumora")}));
}

void StatusMenuTest::quickTasksItemShowsTheRecordedShortcut()
{
    build(QString());
    // The header is the menu's first action; the keys are looked for there.
    QAction *quickTasks = m_controller->statusMenu()->actions().first();
    // Cleanup resets this shortcut after every test, so it starts empty here.
    QVERIFY(quickTasks->shortcut().isEmpty()); // no default
    // Recorded in the store; the menu picks it up on the next rebuild. QKeySequence renders it as
    // "Ctrl+Alt+Space".
    ShortcutStore::standard().setShortcut(ShortcutNames::openScratchComposer(),
                                          QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Space));
    // Every kind of item present: only "Quick Tasks" shows keys.
    m_controller->sources.queuedRequests = [] { return QList<ComposerRequest>{request(QStringLiteral("/tmp/q"))}; };
    m_controller->sources.hasErrorLogEntries = [] { return true; };
    build(QStringLiteral("S1"));
    QCOMPARE(
        describe(m_controller->statusMenu()),
        (QStringList{QStringLiteral("Quick Tasks [Ctrl+Alt+Space]"), QStringLiteral("row: task 1"),
                     QStringLiteral("---"), QStringLiteral("Clear Finished Tasks"), QStringLiteral("---"),
                     QStringLiteral("(off) 1 queued request(s)"), QStringLiteral("Resume Waiting Edit"),
                     QStringLiteral("---"), QStringLiteral("Pair iPhone\u2026"), QStringLiteral("Preferences\u2026"),
                     QStringLiteral("Errors"), QStringLiteral("---"), QStringLiteral("Quit Lumora")}));
    // The shortcut widens the menu; the task row spans it, as the highlight of a plain item does.
    QMenu *menu = m_controller->statusMenu();
    // The menu must be shown on screen before actionGeometry() gives real widths.
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The header's width includes room for its shortcut, which makes it wider than a row's own
    // fixed width.
    const int itemWidth = menu->actionGeometry(menu->actions().first()).width();
    QVERIFY(itemWidth > QuickTaskMenuItemView::rowWidth);
    // The row widget is stretched to the full item width, not left at rowWidth.
    QCOMPARE(rowView(menu, 0)->width(), itemWidth);
    menu->close();
}

void StatusMenuTest::rowConfiguration_data()
{
    QTest::addColumn<QString>("status");
    // "<cut>" sets a response but keeps no answer file.
    QTest::addColumn<QString>("finalResponse"); // "<none>" for absent
    // A leading "+" appends the rest to the home path with no slash; empty means the home itself.
    QTest::addColumn<QString>("directory");     // relative to the home folder, or absolute
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("detailStart");
    QTest::addColumn<QString>("detailEnd");

    // A running session with no answer can only be stopped.
    QTest::newRow("running, no response") << "R"
                                          << "<none>"
                                          << "" << QStringList{"Stop"} << "Running \u00B7 "
                                          << " ago";
    // A partial answer already on disk lets a running task be copied before it is stopped.
    QTest::newRow("running with a response") << "R"
                                             << "partial"
                                             << "" << QStringList{"Copy", "Stop"} << "Running"
                                             << " ago";
    QTest::newRow("succeeded with a response") << "S"
                                               << "done"
                                               << "" << QStringList{"Copy", "Retry", "Delete"} << "Succeeded"
                                               << " ago";
    QTest::newRow("failed without a response") << "F"
                                               << "<none>"
                                               << "" << QStringList{"Retry", "Delete"} << "Failed"
                                               << " ago";
    // The list keeps the end of an answer whose file could not be written whole: not copied.
    QTest::newRow("failed, answer not kept whole") << "F"
                                                   << "<cut>"
                                                   << "" << QStringList{"Retry", "Delete"} << "Failed"
                                                   << " ago";
    // Cancelled shows as "Stopped". The empty answer writes no file, so there is no Copy.
    QTest::newRow("cancelled, empty response") << "C"
                                               << ""
                                               << "" << QStringList{"Retry", "Delete"} << "Stopped"
                                               << " ago";
    // A folder below home is shown with "~" in place of the home path.
    QTest::newRow("below home") << "S"
                                << "<none>"
                                << "projects/app" << QStringList{"Retry", "Delete"} << "Succeeded"
                                << " \u00B7 ~/projects/app";
    // A folder outside home is shown as given.
    QTest::newRow("outside home") << "S"
                                  << "<none>"
                                  << "/srv/code" << QStringList{"Retry", "Delete"} << "Succeeded"
                                  << " \u00B7 /srv/code";
    // The expected end implies the test home path ends in "/home". The folder only shares that
    // prefix, so it must be shown whole and not as "~suffix".
    QTest::newRow("name sharing the home prefix") << "S"
                                                  << "<none>"
                                                  << "+suffix" << QStringList{"Retry", "Delete"} << "Succeeded"
                                                  << "/homesuffix";
}

void StatusMenuTest::rowConfiguration()
{
    QFETCH(QString, status);
    QFETCH(QString, finalResponse);
    QFETCH(QString, directory);
    QFETCH(QStringList, buttons);
    QFETCH(QString, detailStart);
    QFETCH(QString, detailEnd);

    // The status letter plus "2" gives one session started two minutes ago in the home folder.
    QuickTaskSession session = sessionsFrom(status + QStringLiteral("2"), m_home).first();
    // The response text is set, but nothing is written to the answer file.
    if (finalResponse == QLatin1String("<cut>")) {
        session.finalResponse = QStringLiteral("[Earlier output omitted]\nthe end");
    } else if (finalResponse != QLatin1String("<none>")) {
        session.finalResponse = finalResponse;
        // Writes the answer file as a complete run would; an empty response writes none.
        keepAnswer(session.id, finalResponse);
    }
    // Decodes the directory column: absolute as is, "+" glued to home, otherwise relative to home.
    if (directory.startsWith(QLatin1Char('/')))
        session.workingDirectory = directory;
    else if (directory.startsWith(QLatin1Char('+')))
        session.workingDirectory = m_home + directory.mid(1);
    else if (!directory.isEmpty())
        session.workingDirectory = m_home + QLatin1Char('/') + directory;
    // The manager holds the same session whose configuration is then asked for.
    m_manager->setSessions({session});

    const QuickTaskMenuItemConfiguration configuration = m_controller->quickTaskMenuItemConfiguration(session);
    QStringList titles;
    // Titles are collected in the configuration's order, so the order of the buttons is checked
    // too.
    for (const auto &action : configuration.actions)
        titles << action.title;
    QCOMPARE(titles, buttons);
    // On failure the whole detail line is printed.
    QVERIFY2(configuration.detail.startsWith(detailStart), qPrintable(configuration.detail));
    QVERIFY2(configuration.detail.endsWith(detailEnd), qPrintable(configuration.detail));
    // A session run in the home folder shows two parts only.
    if (directory.isEmpty())
        QCOMPARE(configuration.detail.count(QStringLiteral(" \u00B7 ")), 1);
}

void StatusMenuTest::rowTitleIsOneTrimmedLine()
{
    QuickTaskSession session = sessionsFrom(QStringLiteral("S1"), m_home).first();
    // Blank lines and outer spaces are dropped; the single inner break becomes one space.
    session.prompt = QStringLiteral("\n\n  Fix the build\nthen run the tests  \n\n");
    QCOMPARE(m_controller->quickTaskMenuItemConfiguration(session).title,
             QStringLiteral("Fix the build then run the tests"));

    // A long prompt takes at most two lines in the row, ending in an ellipsis.
    session.prompt = QStringLiteral("word ").repeated(80);
    // A view with no actions, so its only labels are the title and the detail.
    QuickTaskMenuItemView view(session.prompt, QStringLiteral("Succeeded"), {}, {});
    const QString shown = view.findChildren<QLabel *>().first()->text();
    // One newline means the title was wrapped onto exactly two lines.
    QCOMPARE(shown.count(QLatin1Char('\n')), 1);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    // The width stays fixed whatever the text; only the height grows with it.
    QCOMPARE(view.width(), QuickTaskMenuItemView::rowWidth);
    QVERIFY(view.height() >= QuickTaskMenuItemView::minimumHeight);
}

void StatusMenuTest::deleteKeepsTheMenuOpenAndReplacesTheSection()
{
    // No explicit build: opening the menu builds it from these sessions, which is why Clear is
    // present.
    m_manager->setSessions(sessionsFrom(QStringLiteral("R1,S2"), m_home));
    QMenu *menu = m_controller->statusMenu();
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QVERIFY(m_controller->isStatusMenuOpen());
    QVERIFY(describe(menu).contains(QStringLiteral("Clear Finished Tasks")));

    // Row 1 is S2, because the running R1 is listed first.
    QuickTaskInlineButton *remove = button(rowView(menu, 1), QStringLiteral("Delete"));
    QVERIFY(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // Unlike Copy and Retry, Delete leaves the menu open.
    QVERIFY(menu->isVisible());
    // The manager dropped the deleted session straight away.
    QCOMPARE(m_manager->sessions().size(), 1);
    // Only the quick-task section is replaced; the rest stays as it was built.
    QCOMPARE(
        describe(menu),
        (QStringList{QStringLiteral("Quick Tasks"), QStringLiteral("row: task 1"), QStringLiteral("Pair iPhone\u2026"),
                     QStringLiteral("Preferences\u2026"), QStringLiteral("---"), QStringLiteral("Quit Lumora")}));
    // Spins the event loop so a deferred deletion of the old row widget runs while the menu is
    // still open.
    QTest::qWait(50); // the removed row is deleted later without harm
    menu->close();
    // The controller tracks closing as well as opening.
    QVERIFY(!m_controller->isStatusMenuOpen());
}

void StatusMenuTest::copyAndRetryCloseTheMenuFirst()
{
    // The session carries an answer both in memory and on disk, so Copy is offered.
    QList<QuickTaskSession> sessions = sessionsFrom(QStringLiteral("S1"), m_home);
    sessions[0].finalResponse = QStringLiteral("the answer");
    keepAnswer(sessions[0].id, QStringLiteral("the answer"));
    m_manager->setSessions(sessions);
    bool menuWasOpenOnRetry = true;
    std::optional<QUuid> retried;
    // Scopes the connection: it ends when listener goes out of scope at the end of the test.
    const QObject listener;
    QObject::connect(m_manager.get(), &QuickTaskManager::retryRequested, &listener,
                     [&](const QuickTaskSession &session) {
        retried = session.id;
        // Records visibility at the moment the signal fires, which shows that the menu closed
        // before the retry was requested.
        menuWasOpenOnRetry = m_controller->statusMenu()->isVisible();
    });
    QMenu *menu = m_controller->statusMenu();

    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // Copy both closes the menu and fills the clipboard.
    QTest::mouseClick(button(rowView(menu, 0), QStringLiteral("Copy")), Qt::LeftButton);
    QVERIFY(!menu->isVisible());
    // QTRY waits, because the clipboard text may arrive after the click returns.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the answer")); // read off the main thread

    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The menu is reopened, since the Copy click closed it.
    QTest::mouseClick(button(rowView(menu, 0), QStringLiteral("Retry")), Qt::LeftButton);
    QCOMPARE(retried, sessions[0].id);
    QVERIFY(!menuWasOpenOnRetry);

    // A click on the row outside its buttons closes the menu too (and opens the transcript).
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // Clicks at (200, 8), a point the test takes to be outside the row's buttons.
    QTest::mouseClick(rowView(menu, 0), Qt::LeftButton, {}, QPoint(200, 8));
    QVERIFY(!menu->isVisible());
}

void StatusMenuTest::sessionFinishingWhileOpenReplacesItsRow()
{
    QList<QuickTaskSession> sessions = sessionsFrom(QStringLiteral("R1"), m_home);
    m_manager->setSessions(sessions);
    QMenu *menu = m_controller->statusMenu();
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QCOMPARE(buttonTitles(rowView(menu, 0)), QStringList{QStringLiteral("Stop")});
    // Action 1 is the first row, right after the header; it is kept to show later that it was
    // replaced.
    QAction *before = menu->actions().at(1);

    sessions[0].status = QuickTaskSession::Status::Succeeded;
    sessions[0].finishedAt = QDateTime::currentDateTimeUtc();
    // setSessions() alone announces nothing; the explicit notification on the next line makes the
    // controller react.
    m_manager->setSessions(sessions);
    m_controller->quickTaskSessionsChanged();

    // Finished with no answer file: only Retry and Delete, with no Copy.
    QCOMPARE(buttonTitles(rowView(menu, 0)), (QStringList{QStringLiteral("Retry"), QStringLiteral("Delete")}));
    // A new action took the old row's place, instead of the old one being updated in place.
    QVERIFY(menu->actions().at(1) != before);
    // The first four lines now include Clear, which the finished session brought in.
    QCOMPARE(describe(menu).mid(0, 4),
             (QStringList{QStringLiteral("Quick Tasks"), QStringLiteral("row: task 1"), QStringLiteral("---"),
                          QStringLiteral("Clear Finished Tasks")}));
    // The rest of the menu was not rebuilt.
    QCOMPARE(describe(menu).mid(4),
             (QStringList{QStringLiteral("---"), QStringLiteral("Pair iPhone\u2026"),
                          QStringLiteral("Preferences\u2026"), QStringLiteral("---"), QStringLiteral("Quit Lumora")}));
    menu->close();
}

void StatusMenuTest::openMenuRefreshesRowTexts()
{
    QList<QuickTaskSession> sessions = sessionsFrom(QStringLiteral("R1"), m_home);
    m_manager->setSessions(sessions);
    QMenu *menu = m_controller->statusMenu();
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QuickTaskMenuItemView *view = rowView(menu, 0);

    sessions[0].prompt = QStringLiteral("renamed");
    // The controller is never notified, so only its periodic refresh while open can pick up the
    // new prompt.
    m_manager->setSessions(sessions); // no change announced: only the timer can show it
    // Waits up to 2.5 s for a refresh to land.
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("renamed"), 2500);
    // The row's action text changes along with the view's title.
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("renamed"));
    // The same view object is found, so the refresh edits rows in place and does not rebuild them.
    QCOMPARE(rowView(menu, 0), view); // updated in place
    menu->close();

    sessions[0].prompt = QStringLiteral("closed menu");
    m_manager->setSessions(sessions);
    // Over a second with the menu closed: the view still holds the old title.
    QTest::qWait(1200);
    QCOMPARE(view->title(), QStringLiteral("renamed")); // no refresh while closed
}

void StatusMenuTest::rowFollowsTheMenuHighlight()
{
    m_manager->setSessions(sessionsFrom(QStringLiteral("S1"), m_home));
    QMenu *menu = m_controller->statusMenu();
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QuickTaskMenuItemView *view = rowView(menu, 0);
    QVERIFY(!view->isMenuItemHighlighted());
    // Making the row's action active is what highlights it; QTRY allows the view to follow after
    // the event loop runs.
    menu->setActiveAction(menu->actions().at(1));
    QTRY_VERIFY(view->isMenuItemHighlighted());
    menu->setActiveAction(menu->actions().at(0));
    QTRY_VERIFY(!view->isMenuItemHighlighted());
    menu->close();
}

void StatusMenuTest::iconBlinksWhileATaskRuns()
{
    QList<QuickTaskSession> sessions = sessionsFrom(QStringLiteral("R1"), m_home);
    m_manager->setSessions(sessions);
    // The controller is told about the running task, which starts the blinking.
    m_controller->quickTaskSessionsChanged();
    QVERIFY(m_controller->isBlinking());
    // Blinking starts with the prompt shown, and 1.5 s is allowed for each of the next two flips.
    QVERIFY(m_controller->showsStatusItemPrompt()); // the first change comes one interval later
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->showsStatusItemPrompt(), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->showsStatusItemPrompt(), 1500);

    // Once the task fails, blinking stops and the prompt is left showing.
    sessions[0].status = QuickTaskSession::Status::Failed;
    m_manager->setSessions(sessions);
    m_controller->quickTaskSessionsChanged();
    QVERIFY(!m_controller->isBlinking());
    QVERIFY(m_controller->showsStatusItemPrompt());
    // Waits 0.7 s to confirm the prompt stays shown once blinking has stopped.
    QTest::qWait(700);
    QVERIFY(m_controller->showsStatusItemPrompt());
}

void StatusMenuTest::glyphDrawsThePromptLineOnlyWhenAsked()
{
    // Draws the glyph on a 200×180 transparent image, with or without the prompt line.
    auto render = [](bool promptLine) {
        QImage image(QSize(200, 180), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        StatusItemIcon::Theme theme{Qt::black, std::nullopt, false, false};
        StatusItemIcon::draw(painter, image.rect(), promptLine, theme);
        return image;
    };
    const QImage with = render(true);
    const QImage without = render(false);
    // 1024 design units in 180 pixels, one unit of offset left: design (646, 669) is the
    // middle of the prompt line, (431, 512) the chevron's point, (512, 512) empty space.
    auto at = [](const QImage &image, qreal x, qreal y) {
        const qreal s = 180.0 / 1024;
        return qAlpha(image.pixel(int(10 + s * x), int(s * y)));
    };
    // The same point is opaque only when the prompt line is asked for.
    QVERIFY(at(with, 646, 669) > 200);
    QCOMPARE(at(without, 646, 669), 0);
    // 425 units lies on the chevron's stroke and 560 lies clear of it.
    QVERIFY(at(with, 425, 512) > 200);
    QCOMPARE(at(with, 560, 512), 0);
    QVERIFY(at(with, 512, 231) > 200); // the frame's top edge
    QCOMPARE(at(with, 512, 150), 0);   // above the frame
    // The painter was never begun on a device, so draw() reports false.
    QImage inactive(10, 10, QImage::Format_ARGB32);
    QPainter idle;
    QVERIFY(!StatusItemIcon::draw(idle, inactive.rect(), true));
    // A 40×40 request gives 40×36, the same 10:9 shape as the 200×180 image above.
    QCOMPARE(StatusItemIcon::makeIcon(true).actualSize(QSize(40, 40)), QSize(40, 36));
}

void StatusMenuTest::separatorsAreNormalized_data()
{
    // Each character is one item: "-" adds a separator, and any other character adds an action
    // named by that letter.
    QTest::addColumn<QString>("items"); // "-" separator, letters items
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only separators") << "---"
                                     << "";
    QTest::newRow("leading and trailing") << "-a-b-"
                                          << "a-b";
    // Runs of two or three separators collapse to one.
    QTest::newRow("runs") << "a--b---c"
                          << "a-b-c";
    QTest::newRow("clean") << "a-b"
                           << "a-b";
}

void StatusMenuTest::separatorsAreNormalized()
{
    QFETCH(QString, items);
    QFETCH(QString, expected);
    QMenu menu;
    for (QChar c : items) {
        if (c == QLatin1Char('-'))
            menu.addSeparator();
        else
            menu.addAction(QString(c));
    }
    // Works on the menu in place, dropping leading, trailing and repeated separators, as the rows
    // above expect.
    StatusMenuController::normalizeStatusMenuSeparators(&menu);
    QString result;
    for (QAction *action : menu.actions())
        result += action->isSeparator() ? QStringLiteral("-") : action->text();
    QCOMPARE(result, expected);
}

void StatusMenuTest::detailLineKeepsStatusAndAge_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("expectedStart");
    QTest::addColumn<QString>("expectedEnd");
    // Parts of the detail line are joined by a middle dot with spaces around it.
    const QString dot = QStringLiteral(" \u00B7 ");
    const QString head = QStringLiteral("Failed") + dot + QStringLiteral("25 min. ago") + dot;
    QTest::newRow("fits") << head + QStringLiteral("~/src") << head + QStringLiteral("~/src")
                          << QStringLiteral("~/src");
    // The folder loses its start, so its last component stays readable.
    QTest::newRow("long folder loses its beginning")
        << head + QStringLiteral("/work/a/rather/deep/tree/of/folders/shared-scripts")
        << head + QStringLiteral("\u2026") << QStringLiteral("/shared-scripts");
    // Without a folder, the tail of the line is cut and ends in an ellipsis.
    QTest::newRow("no folder: cut at the end") << QStringLiteral("Succeeded") + dot
            + QStringLiteral("a very long time ago, longer than any row could show at all")
                                               << QStringLiteral("Succeeded") + dot << QStringLiteral("\u2026");
}

// A row's detail line must keep what tells the tasks apart: the status and the age whole,
// and the end of the folder, where its name is.
void StatusMenuTest::detailLineKeepsStatusAndAge()
{
    QFETCH(QString, detail);
    QFETCH(QString, expectedStart);
    QFETCH(QString, expectedEnd);
    QFont font;
    font.setPixelSize(14);
    // The limit fits the expected start plus "/shared-scripts", with 4 px to spare. In the "fits"
    // row the whole line is narrower than that.
    const int width = QFontMetrics(font).horizontalAdvance(expectedStart + QStringLiteral("/shared-scripts")) + 4;
    const QString shown = QuickTaskMenuItemView::elidedDetail(detail, font, width);
    QVERIFY2(shown.startsWith(expectedStart), qPrintable(shown));
    QVERIFY2(shown.endsWith(expectedEnd), qPrintable(shown));
    // Whatever was cut, the result must never be wider than the limit.
    QVERIFY(QFontMetrics(font).horizontalAdvance(shown) <= width);
}

void StatusMenuTest::templateGlyphBringsItsOwnContrast_data()
{
    QTest::addColumn<QColor>("textColour");
    QTest::newRow("dark text (light theme)") << QColor(Qt::black);
    QTest::newRow("light text (dark theme)") << QColor(Qt::white);
}

// The panel behind a tray icon may be dark or light whatever the application's palette
// says, so the template glyph must show its strokes on a backdrop of its own.
void StatusMenuTest::templateGlyphBringsItsOwnContrast()
{
    QFETCH(QColor, textColour);
    // The application palette is saved and restored, since the change would otherwise reach every
    // later test.
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::WindowText, textColour);
    QGuiApplication::setPalette(palette);

    QImage image(QSize(180, 180), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Theme::current() is called while the altered text colour is in place.
    StatusItemIcon::draw(painter, image.rect(), true, StatusItemIcon::Theme::current());
    // Ends the painter before the palette is restored and the pixels are read.
    painter.end();
    QGuiApplication::setPalette(saved);

    // The image is square, so the same scale applies on both axes with no offset.
    auto at = [&](qreal x, qreal y) { return image.pixelColor(int(180.0 / 1024 * x), int(180.0 / 1024 * y)); };
    const QColor stroke = at(431, 512);   // the chevron's point
    const QColor backdrop = at(600, 450); // inside the frame, off every stroke
    QCOMPARE(stroke.alpha(), 255);
    QCOMPARE(backdrop.alpha(), 255);
    // A lightness gap above 0.8 between stroke and backdrop means the glyph stays legible on
    // either theme.
    QVERIFY2(std::abs(stroke.lightnessF() - backdrop.lightnessF()) > 0.8,
             qPrintable(QStringLiteral("stroke %1, backdrop %2").arg(stroke.name(), backdrop.name())));
}

// QTEST_MAIN supplies main(); the menus and widgets here need the widget application it creates.
QTEST_MAIN(StatusMenuTest)
#include "tst_statusmenu.moc"
