// SPDX-License-Identifier: MIT
// Shows an editor composer over the terminal whose process id is given, as a user would see
// it after their assistant opened the editor. Used to take the screenshot in docs/.
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerWindowPlacement.h"
#include "composer/TerminalWindowLocator.h"
#include "platform/x11/OnScreenWindowList.h"
#include "platform/x11/TerminalApplications.h"

#include <QApplication>

using namespace lumora;

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;

    ComposerRequest request;
    request.id = QUuid::createUuid();
    request.filePath = QStringLiteral("/tmp/codex-prompt.md");
    request.sourceApplicationBundleIdentifier = QStringLiteral("XTerm");
    request.sourceApplicationPID = QString::fromLocal8Bit(argv[1]).toInt();
    const QString text = QStringLiteral(
        "Refactor the session store so that every write goes through one atomic helper.\n"
        "\n"
        "- keep the JSON format of sessions.json unchanged\n"
        "- add a test for a write that is interrupted halfway\n"
        "- run the whole suite before you finish");

    ComposerPanelController controller(request, text, {}, std::nullopt);
    const TerminalWindowLocator locator(OnScreenWindowList::create(),
                                        [] { return std::optional<FrontmostApplication>(); },
                                        TerminalApplications::isTerminal);
    ComposerWindowPlacement::position(controller.window(), request, locator);
    controller.showWindow();
    ComposerWindowPlacement::position(controller.window(), request, locator);
    controller.completeInitialPlacement();
    return application.exec();
}
