// SPDX-License-Identifier: MIT
// Shows an editor composer over the terminal whose process id is given, as a user would see
// it after their assistant opened the editor; with "quick-task", a quick-task composer; with
// "dictation", an editor composer that is dictating (from the recording that
// LUMORA_TEST_AUDIO_INPUT_WAV names). Used to take the screenshots in docs/.
#include "composer/ComposerPanel.h"
#include "composer/ComposerPanelController.h"
#include "composer/ComposerWindowPlacement.h"
#include "composer/TerminalWindowLocator.h"
#include "platform/x11/OnScreenWindowList.h"
#include "platform/x11/TerminalApplications.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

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
    const QString text =
        QStringLiteral("Refactor the session store so that every write goes through one atomic helper.\n"
                       "\n"
                       "- keep the JSON format of sessions.json unchanged\n"
                       "- add a test for a write that is interrupted halfway\n"
                       "- run the whole suite before you finish");

    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const bool quickTask = mode == QStringLiteral("quick-task");
    ComposerPanelController controller(quickTask ? std::nullopt : std::optional(request), text,
                                       {{QUuid::createUuid(), QStringLiteral("/tmp/notes.md"), false},
                                        {QUuid::createUuid(), QStringLiteral("/tmp/screenshot.png"), false}},
                                       std::nullopt);
    const TerminalWindowLocator locator(OnScreenWindowList::create(), &FrontmostApplication::current,
                                        TerminalApplications::isTerminal);
    const auto placed = quickTask ? std::nullopt : std::optional(request);
    ComposerWindowPlacement::position(controller.window(), placed, locator);
    controller.showWindow();
    ComposerWindowPlacement::position(controller.window(), placed, locator);
    controller.completeInitialPlacement();
    if (mode == QStringLiteral("dictation"))
        QTimer::singleShot(300, &controller, [&controller] { controller.voicePromptButton()->click(); });
    return application.exec();
}
