// SPDX-License-Identifier: MIT
#pragma once

// What the whole-system scenarios share: the programs under test, named by the build,
// waiting for a condition while the event loop runs, and xdotool.

#include <QElapsedTimer>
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

// Runs xdotool (XTest keys, window searches) and gives its trimmed output.
inline QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace EndToEnd
