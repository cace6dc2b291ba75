// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ComposerRequest.h"
#include "shell/QuickTaskMenuItemConfiguration.h"

#include <QList>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QTimer;

namespace lumora {

class QuickTaskManager;
class QuickTaskResults;
struct QuickTaskSession;

// The status item (a tray icon) and the status menu that the application pops up at the
// pointer when the icon is activated. The menu is built afresh each time it opens; while it
// is open its quick-task rows are refreshed every second, and a change of the sessions
// replaces only the quick-task section. The icon's prompt line blinks while a quick task
// runs. The application creates one, fills in the sources and commands, and calls
// configureStatusItem() once.
class StatusMenuController final : public QObject {
    Q_OBJECT
public:
    // Item identifiers (the actions' object names).
    static inline const QString quickTaskSessionIdentifier = QStringLiteral("QuickTaskSession");
    static inline const QString clearFinishedSeparatorIdentifier = QStringLiteral("QuickTaskClearFinishedSeparator");
    static inline const QString clearFinishedItemIdentifier = QStringLiteral("QuickTaskClearFinishedItem");
    // The dynamic property that names the command an item runs ("openScratchComposer", ...).
    static inline const char *commandProperty = "statusMenuCommand";
    static constexpr int maximumQuickTaskRows = 6;

    // What the menu shows besides the quick tasks.
    struct Sources {
        std::function<std::optional<ComposerRequest>()> currentRequest;
        std::function<QList<ComposerRequest>()> queuedRequests;
        // The waiting request files; may throw (the failure only hides "Resume Waiting Edit").
        std::function<QList<ComposerRequest>()> recoverablePendingRequests;
        std::function<bool()> hasErrorLogEntries;
    };
    // The commands of the menu. An item whose command is not set is shown disabled.
    struct Commands {
        std::function<void()> openScratchComposer;
        std::function<void()> checkPendingRequests;
        std::function<void()> pairIPhone;
        std::function<void()> openPreferences;
        std::function<void()> openErrors;
        std::function<void()> quit;
    };

    // The rows' Copy and transcript go through `results`, their other buttons to the manager.
    StatusMenuController(QuickTaskManager &quickTaskManager, QuickTaskResults &results, QObject *parent = nullptr);
    ~StatusMenuController() override;

    Sources sources;
    Commands commands;

    // Creates the tray icon and its empty menu, and starts the blink when a task runs.
    void configureStatusItem();
    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    QMenu *statusMenu() const { return m_statusMenu; }
    bool isStatusMenuOpen() const { return m_isStatusMenuOpen; }
    bool showsStatusItemPrompt() const { return m_showsStatusItemPrompt; }
    bool isBlinking() const { return m_statusItemBlinkTimer != nullptr; }
    // Opens the status menu at the pointer, as a click on the icon does.
    void popUpStatusMenu();

    // Follows every change of the quick-task sessions (connected to the manager).
    void quickTaskSessionsChanged();
    // At termination: stops the refresh and blink timers.
    void stopTimers();

    void rebuildStatusMenu(QMenu *menu);
    void rebuildVisibleQuickTaskSection(QMenu *menu);
    void refreshVisibleQuickTaskMenuItems();
    QuickTaskMenuItemConfiguration quickTaskMenuItemConfiguration(const QuickTaskSession &session);
    void updateStatusItemAnimation();

    static int quickTaskSectionInsertionIndex(QMenu *menu);
    static void removeMenuItem(const QString &identifier, QMenu *menu);
    static void normalizeStatusMenuSeparators(QMenu *menu);
    static bool shouldInsertSeparatorBeforePreferences(QMenu *menu);
    // The working directory as the row shows it: the home folder as "~".
    static QString abbreviatedDirectory(const QString &directory, const QString &home);

private:
    void menuWillOpen();
    void menuDidClose();
    void startStatusMenuRefreshTimer();
    void startStatusItemBlinkTimer();
    void refreshStatusItemIcon();
    void clearFinishedTasks();
    QAction *makeQuickTaskMenuItem(const QuickTaskSession &session, QMenu *menu);
    QAction *makeCommandItem(QMenu *menu, const QString &title, const char *command,
                             const std::function<void()> &handler);
    static QAction *makeSeparator(QMenu *menu, const QString &identifier = {});
    static void discard(QMenu *menu, QAction *action);

    QuickTaskManager &m_quickTaskManager;
    QuickTaskResults &m_results;
    QPointer<QSystemTrayIcon> m_statusItem;
    QPointer<QMenu> m_statusMenu;
    QTimer *m_statusMenuRefreshTimer = nullptr;
    QTimer *m_statusItemBlinkTimer = nullptr;
    bool m_isStatusMenuOpen = false;
    bool m_showsStatusItemPrompt = true;
};

} // namespace lumora
