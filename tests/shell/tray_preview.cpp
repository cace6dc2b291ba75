// SPDX-License-Identifier: MIT
// Shows the status menu, opened from the tray icon, with quick tasks in each state, as a
// user would see it. Prints the screen area to capture ("WxH+X+Y"). Used to take the
// screenshot in docs/.
#include "agents/QuickTaskManager.h"
#include "agents/QuickTaskStore.h"
#include "shell/QuickTaskResults.h"
#include "shell/StatusMenuController.h"

#include "lumora/AtomicFile.h"

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

using namespace lumora;

namespace {

QuickTaskSession session(const QString &prompt, QuickTaskSession::Status status, int minutesAgo, const QString &folder,
                         const std::optional<QString> &response = std::nullopt)
{
    QuickTaskSession s;
    s.id = QUuid::createUuid();
    s.prompt = prompt;
    s.status = status;
    s.workingDirectory = folder;
    s.startedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo - 20);
    if (status != QuickTaskSession::Status::Running)
        s.finishedAt = s.startedAt.addSecs(50);
    s.finalResponse = response;
    // The answer's file, as a finished run leaves it: Copy is offered for a whole answer only.
    // (scripts/screenshot-tray runs this in a home of its own.)
    if (response) {
        QuickTaskStore::ensureDirectoriesExist();
        writeFileAtomically(QuickTaskStore::answerURL(s.id), response->toUtf8());
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QString home = QDir::homePath();
    QuickTaskManager manager;
    manager.setSessions({
        session(QStringLiteral("Find why the release build links the debug runtime and fix the CMake option"),
                QuickTaskSession::Status::Running, 1, home + QStringLiteral("/src/lumora")),
        session(QStringLiteral("Summarise the failing tests in the last CI run"), QuickTaskSession::Status::Succeeded,
                7, home + QStringLiteral("/src/lumora"), QStringLiteral("Three tests fail ...")),
        session(QStringLiteral("Rename the session store's helpers to match the style guide"),
                QuickTaskSession::Status::Failed, 26, QStringLiteral("/srv/work/shared-scripts")),
        session(QStringLiteral("Draft release notes for 0.2"), QuickTaskSession::Status::Cancelled, 58, home),
    });
    QuickTaskResults results(manager, nullptr);
    StatusMenuController controller(manager, results);
    // Every command enabled, as in the application; choosing one does nothing here.
    const auto nothing = [] {};
    controller.commands.openScratchComposer = nothing;
    controller.commands.checkPendingRequests = nothing;
    controller.commands.pairIPhone = nothing;
    controller.commands.openPreferences = nothing;
    controller.commands.openErrors = nothing;
    controller.commands.quit = nothing;
    controller.sources.hasErrorLogEntries = [] { return true; };
    controller.configureStatusItem();

    auto *poll = new QTimer(&application);
    QObject::connect(poll, &QTimer::timeout, &application, [&controller, poll] {
        const QRect icon = controller.statusItem()->geometry();
        if (icon.isEmpty())
            return;
        poll->stop();
        QMenu *menu = controller.statusMenu();
        QTimer::singleShot(800, menu, [&controller, menu, icon] {
            menu->popup(QPoint(icon.center().x() - 280, icon.bottom() + 4));
            QTimer::singleShot(600, menu, [menu, icon] {
                // Point at the second row, to show the highlighted look.
                menu->setActiveAction(menu->actions().at(2));
                const QRect area = menu->geometry().united(icon).adjusted(-6, -2, 6, 6);
                std::printf("%dx%d+%d+%d\n", area.width(), area.height(), std::max(0, area.x()), std::max(0, area.y()));
                std::fflush(stdout);
            });
        });
    });
    poll->start(100);
    return application.exec();
}
