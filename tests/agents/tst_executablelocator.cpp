// SPDX-License-Identifier: MIT
#include "agents/QuickTaskError.h"
#include "agents/TaskCLIExecutableLocator.h"
#include "lumora/Async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

using namespace lumora;
using Backend = QuickTaskCLIBackend;
using Availability = QuickTaskCLIInstallationAvailability;
using Map = TaskCLIExecutableLocator::AvailabilityMap;

// Registers the backend enum with Qt's meta-type system so the data columns of type Backend in
// versionAnswers_data and resolvers_data can hold it and QFETCH can read it back.
Q_DECLARE_METATYPE(QuickTaskCLIBackend)

namespace {

// Builds a path under the source tree's assistants fixtures folder. The root comes from
// LUMORA_TEST_SOURCE_DIR, so if that variable is unset the path starts at "/tests" and no fixture
// is found.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/assistants/") + name;
}

QString readText(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty string. Callers therefore treat a record or
    // pid file that was never written the same as an empty one, and processEnded relies on this.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// "key=value" lines of a record, values of one key in order.
QStringList recorded(const QString &record, const QString &key)
{
    QStringList values;
    for (const QString &line : record.split(QLatin1Char('\n'))) {
        // The key is matched together with its '=', so "arg" does not also match a line such as
        // "args=x". For example, the record "arg=-V\nstdin=eof" with key "arg" gives {"-V"}.
        if (line.startsWith(key + QLatin1Char('=')))
            values.append(line.mid(key.size() + 1));
    }
    return values;
}

// Whether a process is gone, or only a zombie nobody has reaped yet (for a grandchild,
// which the system's reaper collects).
bool processEnded(qint64 pid, bool allowZombie)
{
    const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(pid));
    // The /proc entry disappears once the process has been reaped, so an unreadable stat file
    // counts as ended.
    if (stat.isEmpty())
        return true;
    // The state letter comes two characters after the last ')' that closes the command name.
    // Searching from the end keeps a ')' inside the name from shifting it. For "123 (sh) Z 1",
    // close is 7 and mid(9, 1) is "Z".
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    // When allowZombie is false, any process that still has a /proc entry counts as running, even
    // a zombie.
    return allowZombie && stat.mid(close + 2, 1) == QStringLiteral("Z");
}

// Every backend is available, each with a version string shaped like what that backend's check
// accepts in versionAnswers_data.
Map allAvailable()
{
    return {{Backend::Codex, Availability::available(QStringLiteral("codex-cli 1"))},
            {Backend::Claude, Availability::available(QStringLiteral("2 (Claude Code)"))},
            {Backend::OpenCode, Availability::available(QStringLiteral("1.0"))}};
}

// Starts with every backend marked unavailable and then overwrites the listed ones as available,
// since QMap::insert replaces an existing key. So only({}) still has an entry for each backend,
// unlike Map{}, which has none.
Map only(std::initializer_list<Backend> available)
{
    Map map;
    for (const Backend backend : allQuickTaskCLIBackends())
        map.insert(backend, Availability::unavailable(QStringLiteral("missing")));
    for (const Backend backend : available)
        map.insert(backend, Availability::available(QStringLiteral("1")));
    return map;
}

} // namespace

// Each slot runs after init, which gives it a fresh temporary tree, HOME and PATH. Every program
// the locator can find through PATH is therefore one the slot installed itself, apart from the
// fixed system folders it always searches.
class ExecutableLocatorTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void searchPathOrder();
    void discoveryOrder();
    void notFound();
    void loginShellThatHangsOnlyShortensThePath();
    void versionAnswers_data();
    void versionAnswers();
    void versionCheckRunsCleanChild();
    void versionCheckThatHangsIsKilledAndReaped();
    void programThatCannotStart();
    void availabilities();
    void resolvers_data();
    void resolvers();

private:
    // Returns m_root/name after creating it; calling it again with the same name reuses the
    // folder.
    QString directory(const QString &name);
    // An executable `name` in `folder` that runs the version fake with these settings.
    QString installFake(const QString &folder, const QString &name, const QMap<QString, QString> &settings = {});
    void writeCodexCache(bool withModels);

    // Replaced in every init, so the previous test's tree is deleted when the old QTemporaryDir is
    // destroyed.
    std::unique_ptr<QTemporaryDir> m_root;
    // Serves as HOME for the code under test. The two home-relative search folders and the Codex
    // models cache live under it.
    QString m_home;
};

// Qt Test calls this before every test function. It points SHELL at the fake login shell fixture
// and PATH at an empty folder, so nothing from the real environment is found through either.
void ExecutableLocatorTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_home = directory(QStringLiteral("home"));
    qputenv("HOME", m_home.toUtf8());
    qputenv("SHELL", fixture(QStringLiteral("fake-login-shell")).toUtf8());
    // Tests that need folders from the login shell set this to the PATH the fake shell should
    // report. Empty, the shell contributes no folder.
    qputenv("FAKE_LOGIN_PATH", "");
    qputenv("PATH", directory(QStringLiteral("empty")).toUtf8());
    // Overrides and fake modes are cleared so one test's settings cannot change the next test's
    // search.
    for (const char *name :
         {"CODEX_BIN_PATH", "CLAUDE_BIN_PATH", "OPENCODE_BIN_PATH", "FAKE_LOGIN_MODE", "FAKE_LOGIN_RECORD"})
        qunsetenv(name);
}

QString ExecutableLocatorTest::directory(const QString &name)
{
    const QString path = m_root->filePath(name);
    QDir().mkpath(path);
    return path;
}

// Writes a sh script that sets and exports each setting, then execs the fake-version fixture with
// all its arguments. Values are single-quoted so spaces survive. For example, {FAKE_STATUS: "1"}
// adds "FAKE_STATUS='1'" and "export FAKE_STATUS". It returns an empty string if the file cannot
// be created.
QString ExecutableLocatorTest::installFake(const QString &folder, const QString &name,
                                           const QMap<QString, QString> &settings)
{
    QDir().mkpath(folder);
    QString script = QStringLiteral("#!/bin/sh\n");
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        script += QStringLiteral("%1='%2'\nexport %1\n").arg(it.key(), it.value());
    script += QStringLiteral("exec '%1' \"$@\"\n").arg(fixture(QStringLiteral("fake-version")));
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(script.toUtf8());
    // Only the owner's execute bit is added. discoveryOrder later clears it again to turn the file
    // into something the search must skip.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Writes HOME/.codex/models_cache.json. With withModels false the "models" array is empty, which
// is what the resolver rows use for "Codex has no models".
void ExecutableLocatorTest::writeCodexCache(bool withModels)
{
    QJsonArray models;
    if (withModels) {
        // The one model carries every field and one supported effort. tst_modelcatalog shows that
        // a model missing its efforts makes the whole cache unusable.
        models.append(QJsonObject{{QStringLiteral("slug"), QStringLiteral("gpt")},
                                  {QStringLiteral("display_name"), QStringLiteral("GPT")},
                                  {QStringLiteral("description"), QString()},
                                  {QStringLiteral("default_reasoning_level"), QStringLiteral("low")},
                                  {QStringLiteral("supported_reasoning_levels"),
                                   QJsonArray{QJsonObject{{QStringLiteral("effort"), QStringLiteral("low")}}}}});
    }
    QDir().mkpath(m_home + QStringLiteral("/.codex"));
    QFile file(m_home + QStringLiteral("/.codex/models_cache.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("models"), models}}).toJson());
}

// Checks how the child's PATH is assembled: the application's PATH, then new folders from the
// login shell, then the fixed folders, then the two folders under HOME.
void ExecutableLocatorTest::searchPathOrder()
{
    const QString first = directory(QStringLiteral("first"));
    const QString second = directory(QStringLiteral("second"));
    const QString fromShell = directory(QStringLiteral("shell"));
    const QString record = m_root->filePath(QStringLiteral("login-shell.txt"));
    // A folder twice, empty and relative entries: one entry each for the real folders.
    qputenv("PATH", QStringLiteral("relative/bin:%1::%1:%2:.").arg(first, second).toUtf8());
    // The shell's answer repeats second, which is already present and is dropped, and adds the
    // relative "bin", which is also dropped. The trailing newline must not end up in a folder
    // name.
    qputenv("FAKE_LOGIN_PATH", QStringLiteral("%1:%2:bin\n").arg(fromShell, second).toUtf8());
    qputenv("FAKE_LOGIN_RECORD", record.toUtf8());
    // An unrelated variable must pass through into the child environment unchanged.
    qputenv("LUMORA_MARKER", "kept");

    const QMap<QString, QString> environment = TaskCLIExecutableLocator::processEnvironment(Backend::Codex);
    const QStringList expected{first,
                               second,
                               fromShell,
                               QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                               QStringLiteral("/usr/local/bin"),
                               QStringLiteral("/usr/bin"),
                               m_home + QStringLiteral("/.opencode/bin"),
                               m_home + QStringLiteral("/.local/bin")};
    QCOMPARE(environment.value(QStringLiteral("PATH")), expected.join(QLatin1Char(':')));
    QCOMPARE(environment.value(QStringLiteral("LUMORA_MARKER")), QStringLiteral("kept"));
    // The record shows the login shell got "-lc" and the printf command as two separate arguments.
    QCOMPARE(readText(record), QStringLiteral("-lc\nprintf %s \"$PATH\"\n"));
}

// Each step adds or changes one candidate and checks which one resolveExecutableURL returns, so
// the order of the steps matters.
void ExecutableLocatorTest::discoveryOrder()
{
    const QString appFolder = directory(QStringLiteral("app"));
    const QString shellFolder = directory(QStringLiteral("shell"));
    qputenv("PATH", appFolder.toUtf8());
    qputenv("FAKE_LOGIN_PATH", shellFolder.toUtf8());

    // Only the login shell's PATH has it.
    const QString claudeInShell = installFake(shellFolder, QStringLiteral("claude"));
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::Claude), claudeInShell);
    // The application's PATH comes first; a folder or a file without the execute bit is no program.
    const QString claudeInApp = installFake(appFolder, QStringLiteral("claude"));
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::Claude), claudeInApp);
    // With the execute bit gone, the app folder's copy is skipped and the login shell's copy is
    // found again.
    QFile::setPermissions(claudeInApp, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::Claude), claudeInShell);
    // A directory named like the program in an earlier folder must not stop the search.
    QDir().mkpath(appFolder + QStringLiteral("/codex"));
    const QString codexInShell = installFake(shellFolder, QStringLiteral("codex"));
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::Codex), codexInShell);

    // The override comes before every folder; an empty one is ignored; a relative one is
    // made absolute against the application's working directory.
    const QString override = installFake(directory(QStringLiteral("elsewhere")), QStringLiteral("my-codex"));
    qputenv("CODEX_BIN_PATH", "");
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::Codex), codexInShell);
    qputenv("CODEX_BIN_PATH", override.toUtf8());
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::Codex), override);
    // The working directory is restored before the comparison, so a failed QCOMPARE cannot leave
    // later tests running in the temporary tree.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(m_root->path());
    qputenv("CODEX_BIN_PATH", "elsewhere/my-codex");
    const QString resolvedRelative = TaskCLIExecutableLocator::resolveExecutableURL(Backend::Codex);
    QDir::setCurrent(previous);
    QCOMPARE(resolvedRelative, override);

    // OpenCode's own install folder wins even over the override.
    const QString openCodeOverride = installFake(directory(QStringLiteral("elsewhere")), QStringLiteral("my-opencode"));
    qputenv("OPENCODE_BIN_PATH", openCodeOverride.toUtf8());
    installFake(appFolder, QStringLiteral("opencode"));
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::OpenCode), openCodeOverride);
    const QString bundled = installFake(m_home + QStringLiteral("/.opencode/bin"), QStringLiteral("opencode"));
    QCOMPARE(TaskCLIExecutableLocator::resolveExecutableURL(Backend::OpenCode), bundled);
}

void ExecutableLocatorTest::notFound()
{
    // These folders are searched whatever PATH says, so a real install there would be found and
    // the test cannot hold.
    for (const QString &folder : {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
                                  QStringLiteral("/usr/bin")}) {
        if (QFileInfo::exists(folder + QStringLiteral("/claude")))
            QSKIP("This machine has a claude program in a usual install folder.");
    }
    try {
        // QFAIL returns from the test function instead of throwing, so it is not swallowed by the
        // catch below.
        TaskCLIExecutableLocator::resolveExecutableURL(Backend::Claude);
        QFAIL("a missing program was found");
    } catch (const QuickTaskError &error) {
        QCOMPARE(error.kind(), QuickTaskError::Kind::ExecutableNotFound);
        QCOMPARE(error.message(), QStringLiteral("Could not find the Claude CLI executable."));
    }
}

// The fake login shell hangs. The environment must still come back, built without any shell
// folders, and the shell must not be left running.
void ExecutableLocatorTest::loginShellThatHangsOnlyShortensThePath()
{
    const QString appFolder = directory(QStringLiteral("app"));
    const QString pids = m_root->filePath(QStringLiteral("login-pids"));
    qputenv("PATH", appFolder.toUtf8());
    qputenv("FAKE_LOGIN_MODE", "hang");
    qputenv("FAKE_LOGIN_PIDS", pids.toUtf8());
    const QString path = TaskCLIExecutableLocator::processEnvironment(Backend::Claude).value(QStringLiteral("PATH"));
    // The application folder is followed directly by the first fixed folder, which shows that
    // nothing from the shell was inserted.
    QVERIFY2(path.startsWith(appFolder + QStringLiteral(":/home/linuxbrew/.linuxbrew/bin:")), qPrintable(path));
    // The fake writes two pids separated by a space: its own and that of a process it started.
    const QStringList started = readText(pids).split(QLatin1Char(' '));
    QCOMPARE(started.size(), 2);
    // The direct child must be gone and reaped, not even a zombie, by the time processEnvironment
    // returns.
    QVERIFY(processEnded(started.at(0).toLongLong(), false));
    // The grandchild may stay a zombie briefly, so QTRY_VERIFY polls until it has ended.
    QTRY_VERIFY(processEnded(started.at(1).trimmed().toLongLong(), true));
}

// Every row with an empty version expects the check to throw with exactly `message`. Every row
// with a version expects that version back.
void ExecutableLocatorTest::versionAnswers_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("version"); // empty: the check fails with `message`
    QTest::addColumn<QString>("message");

    // What the current releases print.
    QTest::newRow("codex release") << Backend::Codex << QStringLiteral("codex-cli 0.172.0") << QString() << 0
                                   << QStringLiteral("codex-cli 0.172.0") << QString();
    QTest::newRow("claude release") << Backend::Claude << QStringLiteral("2.1.346 (Claude Code)") << QString() << 0
                                    << QStringLiteral("2.1.346 (Claude Code)") << QString();
    QTest::newRow("opencode release") << Backend::OpenCode << QStringLiteral("1.19.5") << QString() << 0
                                      << QStringLiteral("1.19.5") << QString();
    // For the Claude backend, a version printed only on standard error is still accepted.
    QTest::newRow("claude on standard error")
        << Backend::Claude << QString() << QStringLiteral("2.0.1") << 0 << QStringLiteral("2.0.1") << QString();
    // A warning on standard error is ignored when standard output already holds a valid Codex
    // version.
    QTest::newRow("codex warns on standard error")
        << Backend::Codex << QStringLiteral("codex-cli 0.9") << QStringLiteral("WARNING: no aliases") << 0
        << QStringLiteral("codex-cli 0.9") << QString();

    // Codex output must start with the lower-case name followed by a version. A capitalised name
    // or the bare name is rejected, and the message quotes the output.
    QTest::newRow("codex capitalised") << Backend::Codex << QStringLiteral("Codex 1.0") << QString() << 0 << QString()
                                       << QStringLiteral(
                                              "Codex CLI returned an unexpected result for `codex -V`: Codex 1.0");
    QTest::newRow("codex name alone") << Backend::Codex << QStringLiteral("codex-cli") << QString() << 0 << QString()
                                      << QStringLiteral(
                                             "Codex CLI returned an unexpected result for `codex -V`: codex-cli");
    // For Codex only standard output counts, yet the message still quotes what standard error
    // said.
    QTest::newRow("codex only on standard error")
        << Backend::Codex << QString() << QStringLiteral("codex-cli 1.0") << 0 << QString()
        << QStringLiteral("Codex CLI returned an unexpected result for `codex -V`: codex-cli 1.0");
    QTest::newRow("claude silent") << Backend::Claude << QString() << QString() << 0 << QString()
                                   << QStringLiteral(
                                          "Claude CLI returned an unexpected result for `claude --version`: no output");
    QTest::newRow("opencode no digit") << Backend::OpenCode << QStringLiteral("dev") << QString() << 0 << QString()
                                       << QStringLiteral(
                                              "OpenCode returned an unexpected result for `opencode --version`: dev");
    // A non-zero status fails the check regardless of the output. The message quotes standard
    // error when there is any, otherwise standard output, otherwise "no output".
    QTest::newRow("failure with standard error")
        << Backend::OpenCode << QStringLiteral("1.0") << QStringLiteral("boom: no config") << 1 << QString()
        << QStringLiteral("OpenCode failed verification with `opencode --version`: boom: no config");
    QTest::newRow("failure with standard output only")
        << Backend::Claude << QStringLiteral("usage: claude") << QString() << 3 << QString()
        << QStringLiteral("Claude CLI failed verification with `claude --version`: usage: claude");
    QTest::newRow("silent failure") << Backend::Codex << QString() << QString() << 1 << QString()
                                    << QStringLiteral("Codex CLI failed verification with `codex -V`: no output");
}

// Runs the installed fake by its full path with the row's output and status, then checks either
// the returned version or the error.
void ExecutableLocatorTest::versionAnswers()
{
    QFETCH(Backend, backend);
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);
    QFETCH(int, status);
    QFETCH(QString, version);
    QFETCH(QString, message);
    const QString program = installFake(directory(QStringLiteral("bin")), executableName(backend),
                                        {{QStringLiteral("FAKE_STDOUT"), standardOutput},
                                         {QStringLiteral("FAKE_STDERR"), standardError},
                                         {QStringLiteral("FAKE_STATUS"), QString::number(status)}});
    // Exactly one branch must be taken, and it must agree with the row. A returned version
    // requires a non-empty expected version, and a throw requires an empty one.
    try {
        QCOMPARE(TaskCLIExecutableLocator::verifiedVersionString(program, backend), version);
        QVERIFY(!version.isEmpty());
    } catch (const QuickTaskError &error) {
        QCOMPARE(error.kind(), QuickTaskError::Kind::VersionCheckFailed);
        QCOMPARE(error.backend(), backend);
        QCOMPARE(error.message(), message);
        QVERIFY(version.isEmpty());
    }
}

// The fake records what it saw as the child: its arguments, standard input, signal masks,
// environment and open descriptors. Each check below compares one of these with a clean start.
void ExecutableLocatorTest::versionCheckRunsCleanChild()
{
    const QString record = m_root->filePath(QStringLiteral("record.txt"));
    const QString folder = directory(QStringLiteral("bin"));
    qputenv("PATH", folder.toUtf8());
    const QString program = installFake(
        folder, QStringLiteral("codex"),
        {{QStringLiteral("FAKE_STDOUT"), QStringLiteral("codex-cli 1.2")}, {QStringLiteral("FAKE_RECORD"), record}});
    // What the application may have set up for itself must not reach the child: an ignored
    // and a blocked signal, a descriptor without close-on-exec.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    // An ignored disposition survives exec unless the spawner resets it, so a leak would show
    // SIGUSR1 in the child's SigIgn mask.
    sigaction(SIGUSR1, &ignore, &previousAction);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    // The signal mask is also inherited across fork and exec, so a leak would show SIGUSR2 in
    // SigBlk.
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    int leaked[2];
    // This pipe is created without close-on-exec, so the child would hold it open unless the
    // spawner closes extra descriptors.
    QCOMPARE(::pipe(leaked), 0);

    const QString version = TaskCLIExecutableLocator::verifiedVersionString(program, Backend::Codex);

    ::close(leaked[0]);
    ::close(leaked[1]);
    // The process state is restored before any comparison, so a failure cannot leave the rest of
    // the run with a changed mask or handler.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGUSR1, &previousAction, nullptr);
    QCOMPARE(version, QStringLiteral("codex-cli 1.2"));

    const QString text = readText(record);
    // The child got exactly one argument, "-V".
    QCOMPARE(recorded(text, QStringLiteral("arg")), QStringList{QStringLiteral("-V")});
    // Standard input reached end of file at once, so a child that reads standard input cannot wait
    // for input that never comes.
    QCOMPARE(recorded(text, QStringLiteral("stdin")), QStringList{QStringLiteral("eof")});
    // glibc's spawn leaves its own two internal signals (32 and 33) ignored in the child;
    // no signal a program uses is.
    const QStringList ignored = recorded(text, QStringLiteral("SigIgn"));
    QCOMPARE(ignored.size(), 1);
    // In the /proc masks, signal n is bit n-1. Signals 32 and 33 are therefore bits 31 and 32, and
    // masking them out must leave zero, which shows SIGUSR1 was not ignored.
    const quint64 glibcInternal = (quint64(1) << 31) | (quint64(1) << 32);
    QCOMPARE(ignored.first().toULongLong(nullptr, 16) & ~glibcInternal, quint64(0));
    // Sixteen hex zeros: no signal at all was blocked in the child.
    QCOMPARE(recorded(text, QStringLiteral("SigBlk")), QStringList{QStringLiteral("0000000000000000")});
    // The child's PATH is the one processEnvironment builds, not the test's PATH.
    QVERIFY(
        recorded(text, QStringLiteral("env"))
            .contains(QStringLiteral("PATH=")
                      + TaskCLIExecutableLocator::processEnvironment(Backend::Codex).value(QStringLiteral("PATH"))));
    // Standard input is /dev/null and the only pipes are standard output and error.
    QStringList pipes;
    // Lines have the form "fd:N:target". Descriptor 0 must be /dev/null, and section(':', 1, 1)
    // takes N from pipe lines, for example "1" from "fd:1:pipe:...".
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("fd:0:")))
            QCOMPARE(line, QStringLiteral("fd:0:/dev/null"));
        if (line.startsWith(QStringLiteral("fd:")) && line.contains(QStringLiteral(":pipe:")))
            pipes.append(line.section(QLatin1Char(':'), 1, 1));
    }
    // Sorted so the comparison does not depend on the order the fake listed its descriptors in.
    pipes.sort();
    QCOMPARE(pipes, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

// The fake ignores interrupt and terminate and never answers. The check must give up, kill it and
// reap it, and report a timeout rather than a failure.
void ExecutableLocatorTest::versionCheckThatHangsIsKilledAndReaped()
{
    const QString pids = m_root->filePath(QStringLiteral("pids"));
    const QString program =
        installFake(directory(QStringLiteral("bin")), QStringLiteral("opencode"),
                    {{QStringLiteral("FAKE_MODE"), QStringLiteral("hang")}, {QStringLiteral("FAKE_PIDS"), pids}});
    try {
        TaskCLIExecutableLocator::verifiedVersionString(program, Backend::OpenCode);
        QFAIL("a program that never answers passed");
    } catch (const QuickTaskError &error) {
        // A busy machine, not a broken program: no advice to reinstall.
        QCOMPARE(error.message(), QStringLiteral("OpenCode did not answer its version check within 2 seconds."));
        // timedOut marks the error as a slow check; the "preferred check timed out" resolver row
        // shows that such a result keeps the user's choice.
        QVERIFY(error.timedOut());
    }
    // The program ignored interrupt and terminate; it was killed and reaped before the call
    // returned, and so was the process it started.
    const QStringList started = readText(pids).trimmed().split(QLatin1Char(' '));
    QCOMPARE(started.size(), 2);
    // The direct child must already be reaped; the grandchild may linger as a zombie until the
    // system's reaper collects it.
    QVERIFY(processEnded(started.at(0).toLongLong(), false));
    QTRY_VERIFY(processEnded(started.at(1).toLongLong(), true));
}

void ExecutableLocatorTest::programThatCannotStart()
{
    // Executable, but neither a binary nor a script with an interpreter line.
    const QString path = directory(QStringLiteral("bin")) + QStringLiteral("/claude");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file starts with neither an ELF header nor "#!", so exec fails even though the execute
    // bit is set.
    file.write(QByteArray("\x01\x02\x03\x04 not a program"));
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    try {
        TaskCLIExecutableLocator::verifiedVersionString(path, Backend::Claude);
        QFAIL("a program that cannot start passed");
    } catch (const QuickTaskError &error) {
        QVERIFY2(error.message().startsWith(
                     QStringLiteral("Claude CLI is installed but could not be started for verification: ")),
                 qPrintable(error.message()));
        // The prefix alone is 67 characters, so more than 70 means at least four characters of the
        // system's reason follow it.
        QVERIFY(error.message().size() > 70); // the system's reason follows
    }
}

// Runs all three checks together. Codex passes, OpenCode exits 1 without output, and Claude is
// installed nowhere on PATH.
void ExecutableLocatorTest::availabilities()
{
    const QString folder = directory(QStringLiteral("bin"));
    qputenv("PATH", folder.toUtf8());
    installFake(folder, QStringLiteral("codex"),
                {{QStringLiteral("FAKE_STDOUT"), QStringLiteral("codex-cli 0.172.0")}});
    installFake(folder, QStringLiteral("opencode"), {{QStringLiteral("FAKE_STATUS"), QStringLiteral("1")}});
    // These fixed folders are searched regardless of PATH, so a real claude there would make the
    // Claude result differ.
    const bool claudeElsewhere = QFileInfo::exists(QStringLiteral("/usr/bin/claude"))
        || QFileInfo::exists(QStringLiteral("/usr/local/bin/claude"));

    // On a worker thread, continued on the main thread as the composer does.
    Map map;
    bool done = false;
    // andThen runs the lambda on this object's thread. The check on the next line fails if it runs
    // on the worker instead.
    async::andThen(TaskCLIExecutableLocator::checkInstallationsInBackground(), this, [&](const Map &result) {
        QVERIFY(QThread::currentThread() == thread());
        map = result;
        done = true;
    });
    // Polling spins the event loop, which the queued continuation needs in order to run. The
    // timeout is 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    // Each default passed to value is the opposite of the expected result, so a backend missing
    // from the map fails the comparison.
    QCOMPARE(map.value(Backend::Codex, Availability::unavailable({})),
             Availability::available(QStringLiteral("codex-cli 0.172.0")));
    QCOMPARE(
        map.value(Backend::OpenCode, Availability::available({})),
        Availability::unavailable(QStringLiteral("OpenCode failed verification with `opencode --version`: no output")));
    if (!claudeElsewhere) {
        QCOMPARE(map.value(Backend::Claude, Availability::available({})),
                 Availability::unavailable(QStringLiteral("Could not find the Claude CLI executable.")));
    }
}

// codexModels says whether the Codex cache lists a model. resolved, initial and preferredReady are
// the expected results of the three resolver calls.
void ExecutableLocatorTest::resolvers_data()
{
    QTest::addColumn<Map>("map");
    QTest::addColumn<bool>("codexModels");
    QTest::addColumn<Backend>("preferred");
    QTest::addColumn<Backend>("resolved");
    QTest::addColumn<Backend>("initial");
    QTest::addColumn<bool>("preferredReady");

    QTest::newRow("preferred available") << allAvailable() << true << Backend::Claude << Backend::Claude
                                         << Backend::Claude << true;
    // Codex is available but has no models: resolvedBackend keeps it, the initial pick moves to
    // OpenCode, and the preferred backend is not ready.
    QTest::newRow("codex without models")
        << allAvailable() << false << Backend::Codex << Backend::Codex << Backend::OpenCode << false;
    // With no other backend available, the initial pick stays on Codex even without models. The
    // preferred Claude is unavailable, so it is not ready.
    QTest::newRow("only codex, no models")
        << only({Backend::Codex}) << false << Backend::Claude << Backend::Codex << Backend::Codex << false;
    QTest::newRow("only codex, with models")
        << only({Backend::Codex}) << true << Backend::Claude << Backend::Codex << Backend::Codex << false;
    // The preferred OpenCode is unavailable, and of the available ones Claude is chosen over
    // Codex.
    QTest::newRow("claude before codex") << only({Backend::Codex, Backend::Claude}) << true << Backend::OpenCode
                                         << Backend::Claude << Backend::Claude << false;
    // When nothing is available, or the map is empty, every call keeps the preferred backend, and
    // it is never reported ready.
    QTest::newRow("nothing") << only({}) << true << Backend::Claude << Backend::Claude << Backend::Claude << false;
    QTest::newRow("missing from the map")
        << Map{} << true << Backend::OpenCode << Backend::OpenCode << Backend::OpenCode << false;
    // A check that ran out of time on a busy machine keeps the user's choice.
    Map slowOpenCode = only({Backend::Claude, Backend::Codex});
    slowOpenCode.insert(Backend::OpenCode, Availability::timedOut(QStringLiteral("OpenCode did not respond")));
    QTest::newRow("preferred check timed out")
        << slowOpenCode << true << Backend::OpenCode << Backend::OpenCode << Backend::OpenCode << false;
}

// The cache is written first because the Codex rows depend on what HOME's cache lists. QTEST
// compares each result with the column of that name.
void ExecutableLocatorTest::resolvers()
{
    QFETCH(Map, map);
    QFETCH(bool, codexModels);
    QFETCH(Backend, preferred);
    writeCodexCache(codexModels);
    QTEST(TaskCLIExecutableLocator::resolvedBackend(preferred, map), "resolved");
    QTEST(TaskCLIExecutableLocator::resolvedInitialBackend(preferred, map), "initial");
    QTEST(TaskCLIExecutableLocator::isReadyForQuickTasks(preferred, map), "preferredReady");
}

// A GUI-less main still creates a core application and event loop, which the continuation in
// availabilities needs.
QTEST_GUILESS_MAIN(ExecutableLocatorTest)
#include "tst_executablelocator.moc"
