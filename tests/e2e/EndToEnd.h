// SPDX-License-Identifier: MIT
#pragma once

// What the whole-system scenarios share: the programs under test, named by the build, the
// environment they run in, waiting for a condition while the event loop runs, and xdotool.

#include "../support/TestHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

namespace EndToEnd {

// The path in a variable the build sets (LUMORA_E2E_APP, LUMORA_E2E_EDIT, ...).
inline QString environmentPath(const char *name)
{
    const QString path = qEnvironmentVariable(name);
    if (path.isEmpty())
        qFatal("%s is not set", name);
    return path;
}

// Waits (running the event loop) until the condition holds. The limit only keeps a broken
// run from hanging until the test's own time-out: a loaded machine may take long.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 180000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The environment of a lumora or lumora-edit the test starts: the test's home, the X display,
// /bin/sh as the login shell whatever the machine's, and the built lumora as the application
// that lumora-edit starts.
inline QProcessEnvironment applicationEnvironment(const lumora::test::TestHome &home)
{
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    environment.insert(QStringLiteral("LUMORA_APP_PATH"), environmentPath("LUMORA_E2E_APP"));
    return environment;
}

// Whether a lumora holds the application's bus name.
inline bool lumoraOnTheBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("zq.lumora")).value();
}

// Starts the built lumora (its output channels as the caller set them) and waits until it
// holds its bus name.
inline bool startLumora(QProcess &lumora, const QProcessEnvironment &environment)
{
    lumora.setProcessEnvironment(environment);
    lumora.start(environmentPath("LUMORA_E2E_APP"), {});
    return lumora.waitForStarted() && waitUntil(lumoraOnTheBus);
}

// Runs xdotool (XTest keys, window searches) and gives its trimmed output.
inline QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file whole (made executable for the owner when asked), failing the test otherwise.
inline void writeAll(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The CLIPBOARD selection's text, as another program reads it.
inline QString clipboardText()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    xclip.waitForFinished(30000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// A quick-task scenario's home in `root` (home/, config/, data/, work/): an editor is set up
// already, so no offer to set one up comes between the test and its windows; Ctrl+Alt+J opens a
// quick-task composer, with `backend` as the assistant and work/ as the working folder. The
// environment runs lumora there.
inline void prepareQuickTaskHome(const QString &root, const QString &backend, QProcessEnvironment *environment)
{
    const auto path = [&root](const char *relative) { return root + QLatin1Char('/') + QLatin1String(relative); };
    for (const char *folder : {"home", "config/lumora", "data", "work"})
        QVERIFY(QDir().mkpath(path(folder)));
    for (const char *startup : {"home/.bashrc", "home/.zshrc", "home/.profile"})
        writeAll(path(startup), "export VISUAL=vi\n");
    writeAll(path("config/lumora/defaults.json"),
             QStringLiteral(R"({"KeyboardShortcut.openScratchComposer": "Ctrl+Alt+J", "QuickTaskBackend": "%1",
                               "QuickTaskLastWorkingDirectory": "%2"})")
                 .arg(backend, path("work"))
                 .toUtf8());
    *environment = QProcessEnvironment::systemEnvironment();
    environment->insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
    environment->insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
    environment->insert(QStringLiteral("HOME"), path("home"));
    environment->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment->insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    environment->insert(QStringLiteral("LUMORA_APP_PATH"), environmentPath("LUMORA_E2E_APP"));
}

} // namespace EndToEnd
