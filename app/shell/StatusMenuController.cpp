// SPDX-License-Identifier: MIT
#include "shell/StatusMenuController.h"
#include "shell/QuickTaskResults.h"

#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskSession.h"
#include "agents/UserHome.h"
#include "lumora/FileStore.h"
#include "lumora/UserDefaults.h"
#include "platform/hotkeys/ShortcutStore.h"
#include "common/AppMetadata.h"
#include "shell/QuickTaskMenuItemView.h"
#include "common/ShortcutNames.h"
#include "shell/StatusItemIcon.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidgetAction>

namespace lumora {

namespace {

// While the menu is open its quick-task rows are redrawn at this interval, so each row's status
// and relative time keep up without a rebuild.
constexpr int menuRefreshIntervalMs = 1000;
// Each tick flips the prompt line, so one full off-and-on cycle of the icon takes two intervals,
// 1200 ms.
constexpr int blinkIntervalMs = 600;

// Stored in commandProperty on the Quick Tasks item; quickTaskSectionInsertionIndex looks for this
// exact string to find where the quick-task rows begin.
const char *const openScratchComposerCommand = "openScratchComposer";

// The name shown after "Editing ": "scratch" when the request has no file; otherwise cleanPath
// then fileName, so "/home/alice/notes//draft.txt" gives "draft.txt".
QString editedFileName(const ComposerRequest &request)
{
    if (!request.filePath)
        return QStringLiteral("scratch");
    return QFileInfo(QDir::cleanPath(*request.filePath)).fileName();
}

} // namespace

// Both managers are held by reference and must outlive the controller; every change of the
// sessions reaches quickTaskSessionsChanged.
StatusMenuController::StatusMenuController(QuickTaskManager &quickTaskManager, QuickTaskResults &results,
                                           QObject *parent)
    : QObject(parent), m_quickTaskManager(quickTaskManager), m_results(results)
{
    connect(&m_quickTaskManager, &QuickTaskManager::sessionsChanged, this,
            &StatusMenuController::quickTaskSessionsChanged);
}

StatusMenuController::~StatusMenuController()
{
    // Deleting the timers nulls their pointers, so a later or earlier stopTimers() call does
    // nothing twice.
    stopTimers();
    // The menu was created without a parent, so only this delete frees it; before
    // configureStatusItem the pointer is null and the delete is a no-op.
    delete m_statusMenu;
}

void StatusMenuController::configureStatusItem()
{
    // A child of the controller, so it goes with it.
    m_statusItem = new QSystemTrayIcon(this);
    // m_showsStatusItemPrompt starts true; updateStatusItemAnimation below switches to blinking if
    // a task already runs.
    m_statusItem->setIcon(StatusItemIcon::makeIcon(m_showsStatusItemPrompt));
    m_statusItem->setToolTip(QStringLiteral("Lumora"));
    // The menu is popped up by the application rather than handed to the tray: a tray that
    // shows menus itself (over D-Bus) would drop the custom quick-task rows.
    m_statusMenu = new QMenu;
    // Each opening rebuilds the whole menu from the current sources and sessions.
    connect(m_statusMenu, &QMenu::aboutToShow, this, &StatusMenuController::menuWillOpen);
    connect(m_statusMenu, &QMenu::aboutToHide, this, &StatusMenuController::menuDidClose);
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Any button opens the menu; a second click soon after the first arrives as a
        // double click and must open it too.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context
            || reason == QSystemTrayIcon::DoubleClick)
            popUpStatusMenu();
    });
    // Shown before the animation starts so the first blink tick has an icon to change.
    m_statusItem->show();
    updateStatusItemAnimation();
}

void StatusMenuController::popUpStatusMenu()
{
    // A double click arriving while the menu from the first click is still up does not pop it up a
    // second time.
    if (m_statusMenu && !m_statusMenu->isVisible())
        m_statusMenu->popup(QCursor::pos());
}

void StatusMenuController::menuWillOpen()
{
    // Set before rebuilding so that a session change during the open menu takes the section-only
    // path in quickTaskSessionsChanged.
    m_isStatusMenuOpen = true;
    rebuildStatusMenu(m_statusMenu);
    startStatusMenuRefreshTimer();
}

void StatusMenuController::menuDidClose()
{
    m_isStatusMenuOpen = false;
    // The timer is recreated by the next opening; deleting it here stops the per-second refresh of
    // a hidden menu.
    delete m_statusMenuRefreshTimer;
    m_statusMenuRefreshTimer = nullptr;
}

void StatusMenuController::startStatusMenuRefreshTimer()
{
    // Keeps a single timer, so a second aboutToShow does not add a second refresh.
    if (m_statusMenuRefreshTimer)
        return;
    m_statusMenuRefreshTimer = new QTimer(this);
    m_statusMenuRefreshTimer->setInterval(menuRefreshIntervalMs);
    connect(m_statusMenuRefreshTimer, &QTimer::timeout, this, &StatusMenuController::refreshVisibleQuickTaskMenuItems);
    m_statusMenuRefreshTimer->start();
}

void StatusMenuController::stopTimers()
{
    delete m_statusMenuRefreshTimer;
    m_statusMenuRefreshTimer = nullptr;
    delete m_statusItemBlinkTimer;
    m_statusItemBlinkTimer = nullptr;
}

void StatusMenuController::quickTaskSessionsChanged()
{
    if (m_statusMenu) {
        // Open menu: replace only the quick-task rows. Closed but built: rebuild it all. Never
        // built (no actions): nothing, as the next opening builds it anyway.
        if (m_isStatusMenuOpen)
            rebuildVisibleQuickTaskSection(m_statusMenu);
        else if (!m_statusMenu->actions().isEmpty())
            rebuildStatusMenu(m_statusMenu);
    }
    // Runs in every case, starting or stopping the blink as running sessions come and go.
    updateStatusItemAnimation();
}

// ---- building the menu ----

void StatusMenuController::discard(QMenu *menu, QAction *action)
{
    // Later, not now: the action may be removed from inside the click handler of its own row.
    menu->removeAction(action);
    // removeAction takes it out of the menu at once, so callers see the new layout immediately.
    action->deleteLater();
}

QAction *StatusMenuController::makeSeparator(QMenu *menu, const QString &identifier)
{
    // Only the Clear Finished separator gets a name, so removeMenuItem can find it; the others
    // have an empty one.
    auto *separator = new QAction(menu);
    separator->setSeparator(true);
    separator->setObjectName(identifier);
    return separator;
}

QAction *StatusMenuController::makeCommandItem(QMenu *menu, const QString &title, const char *command,
                                               const std::function<void()> &handler)
{
    auto *item = new QAction(title, menu);
    // Lets quickTaskSectionInsertionIndex find an item by its command rather than by its title.
    item->setProperty(commandProperty, QString::fromLatin1(command));
    // Commands that this build cannot carry out yet are shown, but cannot be chosen.
    item->setEnabled(bool(handler));
    // The handler is copied into the slot, so the item runs the command set when the menu was
    // built.
    connect(item, &QAction::triggered, this, [handler] {
        if (handler)
            handler();
    });
    return item;
}

void StatusMenuController::rebuildStatusMenu(QMenu *menu)
{
    if (!menu)
        return;
    // menu->actions() returns a copy, so discarding while iterating does not disturb the loop.
    for (QAction *action : menu->actions())
        discard(menu, action);

    QAction *quickTasks =
        makeCommandItem(menu, QStringLiteral("Quick Tasks"), openScratchComposerCommand, commands.openScratchComposer);
    // The key sequence from the store appears beside the item; the widget context limits it to the
    // menu itself having focus.
    if (const auto shortcut = ShortcutStore::standard().shortcut(ShortcutNames::openScratchComposer()))
        quickTasks->setShortcut(QKeySequence(*shortcut));
    quickTasks->setShortcutContext(Qt::WidgetShortcut);
    menu->addAction(quickTasks);

    // At most maximumQuickTaskRows (6) rows, in the order the manager gives.
    const QList<QuickTaskSession> sessions = m_quickTaskManager.menuSessions(maximumQuickTaskRows);
    for (const QuickTaskSession &session : sessions)
        menu->addAction(makeQuickTaskMenuItem(session, menu));
    // The Clear Finished section appears only when there are rows and at least one finished
    // session.
    if (!sessions.isEmpty() && m_quickTaskManager.hasFinishedSessions()) {
        menu->addAction(makeSeparator(menu, clearFinishedSeparatorIdentifier));
        QAction *clear = makeCommandItem(menu, QStringLiteral("Clear Finished Tasks"), "clearFinishedTasks",
                                         [this] { clearFinishedTasks(); });
        clear->setObjectName(clearFinishedItemIdentifier);
        menu->addAction(clear);
    }

    // An unset source counts as empty: no current request, no queue.
    const std::optional<ComposerRequest> current = sources.currentRequest ? sources.currentRequest() : std::nullopt;
    const QList<ComposerRequest> queued = sources.queuedRequests ? sources.queuedRequests() : QList<ComposerRequest>();
    if (!current && !queued.isEmpty()) {
        menu->addAction(makeSeparator(menu));
        QAction *count = menu->addAction(QString::number(queued.size()) + QStringLiteral(" queued request(s)"));
        count->setEnabled(false);
    } else if (current) {
        menu->addAction(makeSeparator(menu));
        QAction *editing = menu->addAction(QStringLiteral("Editing ") + editedFileName(*current));
        editing->setEnabled(false);
    }

    if (!current) {
        bool hasWaitingRequests = !queued.isEmpty();
        // A queue already counts as waiting; the pending-file listing is asked only when the queue
        // is empty, and a throw leaves hasWaitingRequests false.
        if (!hasWaitingRequests && sources.recoverablePendingRequests) {
            try {
                hasWaitingRequests = !sources.recoverablePendingRequests().isEmpty();
            } catch (const std::exception &) {
                // Only the resume command depends on the listing; leave it out.
            }
        }
        if (hasWaitingRequests)
            menu->addAction(makeCommandItem(menu, QStringLiteral("Resume Waiting Edit"), "checkPendingRequests",
                                            commands.checkPendingRequests));
    }

    // The separator is skipped when the last real item is Clear Finished Tasks or the menu has
    // none.
    if (shouldInsertSeparatorBeforePreferences(menu))
        menu->addAction(makeSeparator(menu));
    menu->addAction(makeCommandItem(menu, QStringLiteral("Pair iPhone\u2026"), "pairIPhone", commands.pairIPhone));
    menu->addAction(
        makeCommandItem(menu, QStringLiteral("Preferences\u2026"), "openPreferences", commands.openPreferences));
    // Errors is listed only when the source reports entries.
    if (sources.hasErrorLogEntries && sources.hasErrorLogEntries())
        menu->addAction(makeCommandItem(menu, QStringLiteral("Errors"), "openErrors", commands.openErrors));
    menu->addAction(makeSeparator(menu));
    menu->addAction(makeCommandItem(menu, QStringLiteral("Quit ") + AppMetadata::displayName(), "quit", commands.quit));
    // Clears the leading, trailing or doubled separators the optional sections can leave.
    normalizeStatusMenuSeparators(menu);
}

QAction *StatusMenuController::makeQuickTaskMenuItem(const QuickTaskSession &session, QMenu *menu)
{
    const QuickTaskMenuItemConfiguration configuration = quickTaskMenuItemConfiguration(session);
    // A widget row; its object name marks it for removeMenuItem and the refresh, and its data
    // carries the session id as text for the refresh to parse back.
    auto *item = new QWidgetAction(menu);
    item->setText(configuration.title);
    item->setObjectName(quickTaskSessionIdentifier);
    item->setData(uuidText(session.id));
    // The row's view may call back after the controller is gone; the guard turns that call into
    // nothing.
    QPointer<StatusMenuController> self(this);
    const QUuid id = session.id;
    item->setDefaultWidget(new QuickTaskMenuItemView(configuration.title, configuration.detail, configuration.actions,
                                                     [self, id] {
        if (self)
            self->m_results.openTranscript(id);
    }));
    return item;
}

QuickTaskMenuItemConfiguration StatusMenuController::quickTaskMenuItemConfiguration(const QuickTaskSession &session)
{
    QuickTaskMenuItemConfiguration configuration;
    // Newlines become spaces so the prompt fits one row: "fix\nthe bug " gives "fix the bug".
    configuration.title = QString(session.prompt).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();

    // Detail reads "<status> · <time> · <folder>"; the folder is left out when it is exactly the
    // home folder ("~").
    QStringList parts{displayName(session.status), m_quickTaskManager.relativeTimestamp(session)};
    const QString directory = abbreviatedDirectory(session.workingDirectory, userHomeDirectory());
    if (directory != QLatin1String("~"))
        parts << directory;
    configuration.detail = parts.join(QStringLiteral(" \u00B7 "));

    QPointer<StatusMenuController> self(this);
    const QUuid id = session.id;
    // Turns a manager member-function pointer into a button callback that checks the controller
    // still exists on each click.
    auto onManager = [self, id](void (QuickTaskManager::*operation)(const QUuid &)) {
        return [self, id, operation] {
            if (self)
                (self->m_quickTaskManager.*operation)(id);
        };
    };
    // Only a whole answer is offered: the row shows no Copy that would give a part of one.
    if (m_results.canCopyAnswer(session)) {
        configuration.actions.append({QStringLiteral("Copy"), true, [self, id] {
                                          if (self)
                                              self->m_results.copyAnswer(id);
                                      }});
    }
    // A running session offers only Stop; a finished one offers Retry and Delete.
    if (session.isRunning()) {
        configuration.actions.append({QStringLiteral("Stop"), true, onManager(&QuickTaskManager::stopTask)});
    } else {
        configuration.actions.append({QStringLiteral("Retry"), true, onManager(&QuickTaskManager::retry)});
        // Delete keeps the menu open; the row goes when the section is rebuilt.
        configuration.actions.append({QStringLiteral("Delete"), false, onManager(&QuickTaskManager::dismissTask)});
    }
    return configuration;
}

QString StatusMenuController::abbreviatedDirectory(const QString &directory, const QString &home)
{
    // Only a whole folder name counts: "/home/al" does not shorten "/home/alice".
    if (home.isEmpty() || !directory.startsWith(home))
        return directory;
    const QString rest = directory.mid(home.size());
    // With home "/home/alice": "/home/alice/src" gives "~/src", "/home/alice" gives "~", and
    // "/home/alicex" stays as it is because its rest "x" does not start with "/".
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')) && !home.endsWith(QLatin1Char('/')))
        return directory;
    return QStringLiteral("~") + rest;
}

void StatusMenuController::rebuildVisibleQuickTaskSection(QMenu *menu)
{
    // Taken before removal: the rows sit after the Quick Tasks item, so removing them does not
    // move it; 0 when that item is missing.
    int index = quickTaskSectionInsertionIndex(menu);
    removeMenuItem(quickTaskSessionIdentifier, menu);
    removeMenuItem(clearFinishedItemIdentifier, menu);
    removeMenuItem(clearFinishedSeparatorIdentifier, menu);

    auto insertAt = [menu](int position, QAction *action) {
        const QList<QAction *> items = menu->actions();
        // Inserts before the item now at that position, or appends when the position is past the
        // end.
        menu->insertAction(position < items.size() ? items[position] : nullptr, action);
    };
    const QList<QuickTaskSession> sessions = m_quickTaskManager.menuSessions(maximumQuickTaskRows);
    for (const QuickTaskSession &session : sessions)
        insertAt(index++, makeQuickTaskMenuItem(session, menu));
    if (!sessions.isEmpty() && m_quickTaskManager.hasFinishedSessions()) {
        insertAt(index, makeSeparator(menu, clearFinishedSeparatorIdentifier));
        QAction *clear = makeCommandItem(menu, QStringLiteral("Clear Finished Tasks"), "clearFinishedTasks",
                                         [this] { clearFinishedTasks(); });
        clear->setObjectName(clearFinishedItemIdentifier);
        insertAt(index + 1, clear);
    }
    // Dropping the Clear Finished section can leave two separators side by side.
    normalizeStatusMenuSeparators(menu);
}

void StatusMenuController::refreshVisibleQuickTaskMenuItems()
{
    // The timer may fire once more after the menu has closed; the flag ends that.
    if (!m_isStatusMenuOpen || !m_statusMenu)
        return;
    for (QAction *action : m_statusMenu->actions()) {
        if (action->objectName() != quickTaskSessionIdentifier)
            continue;
        const QUuid id = QUuid::fromString(action->data().toString());
        if (id.isNull())
            continue;
        const auto session = m_quickTaskManager.session(id);
        auto *item = qobject_cast<QWidgetAction *>(action);
        auto *view = item ? qobject_cast<QuickTaskMenuItemView *>(item->defaultWidget()) : nullptr;
        // Rows whose session has vanished are left as they are until the next rebuild.
        if (!session || !view)
            continue;
        const QuickTaskMenuItemConfiguration configuration = quickTaskMenuItemConfiguration(*session);
        action->setText(configuration.title);
        // Only title and detail change here; the row's buttons stay as built, so a task that
        // finishes keeps its Stop until sessionsChanged rebuilds the section.
        view->update(configuration.title, configuration.detail);
    }
}

int StatusMenuController::quickTaskSectionInsertionIndex(QMenu *menu)
{
    const QList<QAction *> items = menu->actions();
    for (int i = 0; i < items.size(); ++i) {
        // One past the Quick Tasks item, e.g. 1 when it stands first.
        if (items[i]->property(commandProperty).toString() == QLatin1String(openScratchComposerCommand))
            return std::min(i + 1, int(items.size()));
    }
    return 0;
}

void StatusMenuController::removeMenuItem(const QString &identifier, QMenu *menu)
{
    // Removes every action with that name, not just the first; iterating a copy keeps the loop
    // valid.
    for (QAction *action : menu->actions()) {
        if (action->objectName() == identifier)
            discard(menu, action);
    }
}

void StatusMenuController::normalizeStatusMenuSeparators(QMenu *menu)
{
    bool previousWasSeparator = false;
    // Walks from the end so that a removal does not shift the items still to visit; the list is
    // re-read each step because discard removes at once. [A, sep, sep, B, sep] ends as [A, sep,
    // B].
    for (int i = int(menu->actions().size()) - 1; i >= 0; --i) {
        const QList<QAction *> items = menu->actions();
        QAction *item = items[i];
        const bool isSeparator = item->isSeparator();
        if (isSeparator && (i == 0 || i == items.size() - 1 || previousWasSeparator))
            discard(menu, item);
        // Set for a removed separator too, since a run of them must lose every one but the first.
        previousWasSeparator = isSeparator;
    }
}

bool StatusMenuController::shouldInsertSeparatorBeforePreferences(QMenu *menu)
{
    const QList<QAction *> items = menu->actions();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if ((*it)->isSeparator())
            continue;
        // The last non-separator decides: anything but Clear Finished Tasks gets a separator
        // before Preferences.
        return (*it)->objectName() != clearFinishedItemIdentifier;
    }
    return false;
}

void StatusMenuController::clearFinishedTasks()
{
    m_quickTaskManager.clearFinishedTasks();
}

// ---- the icon ----

void StatusMenuController::updateStatusItemAnimation()
{
    // Any running session keeps the prompt line blinking.
    if (m_quickTaskManager.hasRunningSessions()) {
        startStatusItemBlinkTimer();
        return;
    }
    delete m_statusItemBlinkTimer;
    m_statusItemBlinkTimer = nullptr;
    // With nothing running the prompt line stays steadily shown.
    m_showsStatusItemPrompt = true;
    refreshStatusItemIcon();
}

void StatusMenuController::startStatusItemBlinkTimer()
{
    // Repeated session changes while a task runs keep one timer and do not reset the blink's
    // phase.
    if (m_statusItemBlinkTimer)
        return;
    m_statusItemBlinkTimer = new QTimer(this);
    m_statusItemBlinkTimer->setInterval(blinkIntervalMs);
    connect(m_statusItemBlinkTimer, &QTimer::timeout, this, [this] {
        m_showsStatusItemPrompt = !m_showsStatusItemPrompt;
        refreshStatusItemIcon();
    });
    m_statusItemBlinkTimer->start();
}

void StatusMenuController::refreshStatusItemIcon()
{
    // A new icon each time, since the glyph engine fixes the prompt line when created; nothing
    // happens before configureStatusItem.
    if (m_statusItem)
        m_statusItem->setIcon(StatusItemIcon::makeIcon(m_showsStatusItemPrompt));
}

} // namespace lumora
