// SPDX-License-Identifier: MIT
// Runs under lumora-supervisor. This test is built beside the supervisor, where the
// application finds it, so spawnChild starts every program through it here.
#include "agents/ChildSpawn.h"
#include "agents/ProcessGroupTask.h"
#include "agents/ProcessPipe.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumora;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Alive and not merely waiting to be reaped.
bool lives(pid_t pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

// The child's exit status once it has been reaped, waiting for it meanwhile.
std::optional<int> reapedStatus(pid_t pid)
{
    int raw = 0;
    std::optional<int> status;
    const auto reaped = [&] {
        if (::waitpid(pid, &raw, WNOHANG) == pid)
            status = exitStatusFromWait(raw);
        return status.has_value();
    };
    return QTest::qWaitFor(reaped, 60000) ? status : std::nullopt;
}

struct Started {
    SpawnedChild child;
    std::shared_ptr<ProcessPipe> out = ProcessPipe::create();
    std::shared_ptr<ProcessPipe> err = ProcessPipe::create();

    explicit Started(const QString &script)
    {
        child = spawnChild(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, std::nullopt, std::nullopt, *out,
                           *err);
    }
    ~Started()
    {
        closeLifeline(child.lifeline);
        ::kill(-child.pid, SIGKILL);
        int raw = 0;
        ::waitpid(child.pid, &raw, WNOHANG);
    }
};

} // namespace

class SupervisedRunTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closingTheLifelineEndsTheWholeGroup_data();
    void closingTheLifelineEndsTheWholeGroup();
    void aStopReachesTheProgramAndItsStatusComesBack();
    void aKilledHelperTakesItsGroupWithIt_data();
    void aKilledHelperTakesItsGroupWithIt();
};

// The application's end of the lifeline closes as it does when the application is killed:
// the program and what it started end with it, also when they ignore SIGTERM.
void SupervisedRunTest::closingTheLifelineEndsTheWholeGroup_data()
{
    QTest::addColumn<QString>("preamble");
    QTest::newRow("a program that ends on SIGTERM") << QString();
    QTest::newRow("a program that ignores SIGTERM") << QStringLiteral("trap '' TERM; ");
}

void SupervisedRunTest::closingTheLifelineEndsTheWholeGroup()
{
    QFETCH(QString, preamble);
    QTemporaryDir folder;
    const QString pids = folder.filePath(QStringLiteral("pids"));
    Started run(preamble + QStringLiteral("sleep 600 & echo $$ $! > '%1.part'; mv '%1.part' '%1'; wait").arg(pids));
    QVERIFY(run.child.lifeline >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pids), 30000);
    const QList<QByteArray> started = readAll(pids).trimmed().split(' ');
    QCOMPARE(started.size(), 2);
    const pid_t program = pid_t(started[0].toInt());
    const pid_t descendant = pid_t(started[1].toInt());
    // The supervisor is the child and leads the group; the program is in it.
    QCOMPARE(QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(run.child.pid)).symLinkTarget()).fileName(),
             QStringLiteral("lumora-supervisor"));
    QCOMPARE(::getpgid(program), run.child.pid);
    QCOMPARE(::getpgid(descendant), run.child.pid);

    // While the lifeline holds, nothing happens to the run.
    QVERIFY(lives(program) && lives(descendant));
    closeLifeline(run.child.lifeline);
    QCOMPARE(reapedStatus(run.child.pid), std::optional<int>(128 + SIGKILL));
    QTRY_VERIFY_WITH_TIMEOUT(!lives(program) && !lives(descendant), 30000);
}

// Stopping signals the group: the program gets the signal, the supervisor stays to report how
// it ended, and the lifeline then has nothing left to guard.
void SupervisedRunTest::aStopReachesTheProgramAndItsStatusComesBack()
{
    // spawnChild returns once the supervisor has started the program.
    Started run(QStringLiteral("exec sleep 600"));
    signalProcessGroup(run.child.pid, SIGINT, false);
    QCOMPARE(reapedStatus(run.child.pid), std::optional<int>(128 + SIGINT));
}

// The helper killed from outside (a kill -9 of it) takes the program and what the program
// started with it, and the run says so; a program that a signal ends is the program's own end,
// told by its status alone (the helper reports it as 128 + the signal, as it would be anyway).
void SupervisedRunTest::aKilledHelperTakesItsGroupWithIt_data()
{
    QTest::addColumn<bool>("killHelper");
    QTest::newRow("the helper killed") << true;
    QTest::newRow("the program killed") << false;
}

void SupervisedRunTest::aKilledHelperTakesItsGroupWithIt()
{
    QFETCH(bool, killHelper);
    QTemporaryDir folder;
    const QString pids = folder.filePath(QStringLiteral("pids"));
    const auto task = std::make_shared<ProcessGroupTask>(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("sleep 600 & echo $$ $! > '%1.part'; mv '%1.part' '%1'; wait").arg(pids)},
        std::nullopt, QMap<QString, QString>{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}},
        ProcessPipe::create(), ProcessPipe::create());
    task->run();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pids), 30000);
    const QList<QByteArray> started = readAll(pids).trimmed().split(' ');
    QCOMPARE(started.size(), 2);
    const pid_t program = pid_t(started[0].toInt());
    const pid_t descendant = pid_t(started[1].toInt());

    QCOMPARE(::kill(killHelper ? task->processIdentifier() : program, SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(task->hasExited(), 30000);
    QCOMPARE(task->terminationStatus(), 128 + SIGKILL);
    QCOMPARE(task->helperWasKilled(), killHelper);
    if (killHelper) {
        QTRY_VERIFY_WITH_TIMEOUT(!lives(program) && !lives(descendant), 30000);
    } else {
        QVERIFY(lives(descendant)); // the program's own affair: a stop would still reach it
        ::kill(-task->processIdentifier(), SIGKILL);
    }
}

QTEST_GUILESS_MAIN(SupervisedRunTest)
#include "tst_supervisedrun.moc"
