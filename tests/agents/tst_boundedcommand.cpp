// SPDX-License-Identifier: MIT
#include "agents/BoundedCommand.h"

#include <QFile>
#include <QTest>

#include <csignal>

using namespace lumora;
using namespace std::chrono_literals;

namespace {

bool processEnded(qint64 pid)
{
    // Gone, or a zombie waiting for the system's reaper (it is not our child).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

class BoundedCommandTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersAndExitStatus();
    void floodIsReadButCapped();
    void leftoverProcessHoldingThePipesIsKilled();
    void missingProgram();
};

void BoundedCommandTest::answersAndExitStatus()
{
    const BoundedCommand command(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2; exit 7")});
    const BoundedCommand::Result result = command.run(10s, 200ms);
    QVERIFY(!result.timedOut);
    QCOMPARE(result.exitStatus, 7);
    QCOMPARE(result.standardOutput, QByteArray("out"));
    QCOMPARE(result.standardError, QByteArray("err"));
}

void BoundedCommandTest::floodIsReadButCapped()
{
    // `yes` never ends and never stops writing: it must neither stall on a full pipe nor
    // fill the memory; the interrupt at the limit ends it.
    const BoundedCommand command(QStringLiteral("/usr/bin/yes"), {});
    const BoundedCommand::Result result = command.run(300ms, 200ms);
    QVERIFY(result.timedOut);
    QCOMPARE(result.exitStatus, 128 + SIGINT);
    QCOMPARE(result.standardOutput.size(), 1024 * 1024);
    QVERIFY(result.standardOutput.startsWith("y\ny\n"));
}

void BoundedCommandTest::leftoverProcessHoldingThePipesIsKilled()
{
    // The program answers and exits, leaving behind a process that keeps its output open.
    const BoundedCommand command(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $!; exit 0")});
    const BoundedCommand::Result result = command.run(500ms, 100ms);
    QVERIFY(!result.timedOut);
    QCOMPARE(result.exitStatus, 0);
    const qint64 leftover = result.standardOutput.trimmed().toLongLong();
    QVERIFY(leftover > 0);
    QTRY_VERIFY(processEnded(leftover));
}

void BoundedCommandTest::missingProgram()
{
    const BoundedCommand command(QStringLiteral("/nonexistent/program"), {});
    QVERIFY_THROWS_EXCEPTION(BoundedCommandStartError, command.run(1s, 100ms));
}

QTEST_GUILESS_MAIN(BoundedCommandTest)
#include "tst_boundedcommand.moc"
