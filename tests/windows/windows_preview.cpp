// SPDX-License-Identifier: MIT
// Shows one of the auxiliary windows (preferences, permissions, errors, prompt) with sample
// contents, as a user would see it. Used to take the screenshots in docs/.
#include "windows/EditorIntegrationPromptWindowController.h"
#include "windows/ErrorsWindowController.h"
#include "windows/PermissionsWindowController.h"
#include "windows/PreferencesWindowController.h"

#include "common/ErrorLogManager.h"
#include "common/ErrorLogStore.h"

#include "lumora/FileStore.h"

#include <QApplication>
#include <QWidget>

using namespace lumora;

// Opens one window, chosen by the first argument: "errors", "permissions" or "prompt", with any
// other value or no argument giving preferences. It then runs the event loop. The store and
// error-log directories are created before any window is built. The errors window is filled by
// recording two entries through the shared ErrorLogManager before its controller is created and
// shown. Each controller is parented to the application, which deletes it on exit. Only the prompt
// window ends the program by itself, quitting when it emits answered, and its install action here
// does nothing.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zq.lumora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lumora"));
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("preferences");
    FileStore::ensureDirectoriesExist();
    ErrorLogStore::ensureDirectoriesExist();

    if (which == QStringLiteral("errors")) {
        ErrorLogManager::shared().record(
            QStringLiteral("Codex task failed"),
            QStringLiteral("Summarise the build log\nExit status 1\nLast stderr: error: "
                           "the models cache is out of date; run codex once to refresh it."),
            QStringLiteral("Quick Tasks"));
        ErrorLogManager::shared().record(
            QStringLiteral("Failed to install editor integration."),
            QStringLiteral("Could not update the shell configuration file. “/home/ada/.bashrc” "
                           "is read-only."),
            QStringLiteral("Editor Integration"));
        auto *errors = new ErrorsWindowController(&application);
        errors->showErrorsWindow();
    } else if (which == QStringLiteral("permissions")) {
        auto *permissions = new PermissionsWindowController(&application);
        permissions->showPermissionsWindow();
    } else if (which == QStringLiteral("prompt")) {
        auto *prompt = new EditorIntegrationPromptWindowController(
            QStringLiteral("Use Lumora for prompt editing?"),
            QStringLiteral("When a supported terminal coding assistant needs you to edit a prompt, it can open Lumora "
                           "instead of a terminal editor. Install this once and future sessions will send prompt "
                           "editing here automatically."),
            QStringLiteral("Review .bashrc"), [] {});
        QObject::connect(prompt, &EditorIntegrationPromptWindowController::answered, &application, &QApplication::quit);
        prompt->present();
    } else {
        auto *preferences = new PreferencesWindowController(&application);
        preferences->showPreferencesWindow();
    }
    return QApplication::exec();
}
