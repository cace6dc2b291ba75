// SPDX-License-Identifier: MIT
#include "shell/AppDelegate.h"
#include "common/AppMetadata.h"
#include "common/ProcessMemory.h"
#include "shell/SingleInstance.h"

#include "platform/desktop/MessageBoxAlertPresenter.h"
#include "platform/desktop/TerminationSignals.h"
#include "platform/x11/TerminalControl.h"
#include "platform/x11/WindowFocus.h"
#include "platform/x11/X11Display.h"

#include "lumora/AppConstants.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

using namespace lumora;

int main(int argc, char *argv[])
{
    // Before anything is allocated. A big editor request gives its memory back by itself
    // (ProcessMemory::releaseFreedMemory, once the request has passed through).
    ProcessMemory::applyAllocatorSettings();
    // Without a display Qt would abort with a message about platform plugins; say what is
    // missing instead. (A platform chosen by QT_QPA_PLATFORM other than xcb needs no X.)
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform.startsWith(QLatin1String("xcb"))) {
        if (const auto reason = X11Display::unusableReason()) {
            std::fprintf(stderr,
                         "Lumora needs an X display, but %s. Start it from a desktop session (over ssh: ssh -X).\n",
                         qPrintable(*reason));
            return 1;
        }
    }
    QApplication application(argc, argv);
    // The application name is the class of our windows' WM_CLASS, which is how the desktop
    // (and lumora-edit's frontmost query) tells Lumora's windows apart.
    QApplication::setApplicationName(AppConstants::appBundleIdentifier);
    QApplication::setApplicationDisplayName(AppMetadata::displayName());
    // The installed launcher entry (zq.lumora.desktop), which desktops match our windows with.
    QGuiApplication::setDesktopFileName(AppConstants::appBundleIdentifier);
    QApplication::setQuitOnLastWindowClosed(false); // a tray application outlives its windows
    // The installed icon where the desktop's theme has it, else the one built in (a Lumora
    // run from its build tree): window frames and notifications show it either way.
    QApplication::setWindowIcon(
        QIcon::fromTheme(AppConstants::appBundleIdentifier, QIcon(QStringLiteral(":/lumora/zq.lumora.svg"))));

    switch (SingleInstance::claim(AppConstants::appBundleIdentifier)) {
    case SingleInstance::Claim::Owned: break;
    case SingleInstance::Claim::AlreadyRunning:
        std::fprintf(stderr, "Lumora is already running (%s).\n",
                     qPrintable(SingleInstance::ownerDescription(AppConstants::appBundleIdentifier)));
        return 0;
    case SingleInstance::Claim::NoSessionBus:
        std::fprintf(stderr,
                     "Lumora needs a D-Bus session bus (DBUS_SESSION_BUS_ADDRESS); lumora-edit reaches it there.\n");
        return 1;
    }
    // The bus is per desktop session; the data folder is the user's. A Lumora of another session
    // of this user keeps it, and its runs, to itself.
    QString holder;
    switch (SingleInstance::claimDataFolder(&holder)) {
    case SingleInstance::DataFolderClaim::Owned: break;
    case SingleInstance::DataFolderClaim::HeldByAnother:
        std::fprintf(stderr, "Lumora is already running for this user, on another session bus (%s).\n",
                     qPrintable(holder));
        return 0;
    case SingleInstance::DataFolderClaim::Unusable:
        std::fprintf(stderr,
                     "Lumora could not lock its data folder (%s); quick tasks found running are marked stopped but "
                     "not ended, as another Lumora may still run them.\n",
                     qPrintable(holder));
        break;
    }

    MessageBoxAlertPresenter alerts;
    const auto focus = WindowFocus::create();
    const auto terminals = TerminalControl::create();
    AppDelegate delegate(alerts, *focus, *terminals);

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &delegate,
                     &AppDelegate::terminateWithoutConfirmation);
    // A session manager that ends the application without our Quit still gets the shutdown.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}
