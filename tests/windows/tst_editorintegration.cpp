// SPDX-License-Identifier: MIT
// The editor integration on a temporary home folder: what the status reads from a start-up
// file, what installing writes into it in the awkward cases (CR LF, no final line feed, a
// symbolic link, a read-only or non-UTF-8 file), and the installed files run in real shells.
#include "windows/EditorIntegrationManager.h"

#include "../support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;
using Kind = EditorIntegrationStatus::Kind;
using Reason = EditorIntegrationInstallReason;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one; the removal check in newShellStartsLumoraEdit relies on this when there was no
// start-up file to begin with.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so callers can write deep paths such as
// ~/.local/bin/lumora-edit into a fresh home. An empty permission set leaves the mode as created.
// A failing QVERIFY here returns only from this helper, but QtTest has still recorded the failure.
void writeAll(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate matters because several tests write over a wrapper or tool that install has already
    // written.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    // Permissions are applied only after the bytes are written and the file is closed, so a
    // read-only or execute-only mode cannot block the write itself.
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// Follows symbolic links, because stat rather than lstat is used, and keeps only the permission,
// set-id and sticky bits. It returns 0 when stat fails, so a later comparison against 0755 or 0640
// fails instead of reading garbage.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Owner read, write and execute, that is 0700. This differs from the 0755 that install is expected
// to give the wrapper.
constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A stand-in for lumora-edit: prints its arguments, one per line between brackets, and the
// application path it was given.
void writeFakeTool(const QString &path)
{
    // The script prints the LUMORA_APP_PATH it received, then each argument inside brackets. An
    // empty argument therefore shows as "[]", and an argument that was split or globbed shows up
    // as extra or changed lines.
    writeAll(path,
             "#!/bin/sh\nprintf 'app=%s\\n' \"$LUMORA_APP_PATH\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n",
             executable);
}

// A stand-in for the installed application and the lumora-edit beside it.
void writeFakeInstallation(const QString &folder)
{
    // This application script only exits 0. It gives the folder an executable named lumora for
    // install and the wrapper to find.
    writeAll(folder + "/lumora", "#!/bin/sh\nexit 0\n", executable);
    writeFakeTool(folder + "/lumora-edit");
}

// If LUMORA_TEST_BINARY_DIR is unset, the result is "/" plus the relative path. The executable
// checks in newShellStartsLumoraEdit then fail with their message.
QString builtBinary(const QString &relative)
{
    return qEnvironmentVariable("LUMORA_TEST_BINARY_DIR") + "/" + relative;
}

// The wrapper as written before it looked in the build tree: it finds only a tool beside the
// application.
QByteArray wrapperWithoutBuildTreeSearch(QByteArray script)
{
    // The script is taken by value, so the replacement edits this copy only. It deletes the build
    // tree's cli/lumora-edit from the wrapper's list of candidates. If that text is missing, the
    // script comes back unchanged.
    return script.replace(" \"$(dirname \"${app_folder}\")/cli/lumora-edit\"", "");
}

// The lines of the README's removal steps (the shell block that names the block's markers),
// each a command as the user would type it.
QStringList readmeRemovalSteps()
{
    // Returns an empty list when the README cannot be opened, and the caller's size check then
    // fails.
    QFile readme(qEnvironmentVariable("LUMORA_TEST_SOURCE_DIR") + "/README.md");
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    // Splitting on the fence marks alternates between text outside and inside fences. A fenced
    // block tagged sh therefore begins with "sh\n". The first such block that both runs sed -i and
    // names the end marker is taken.
    for (const QString &block : text.split("```")) {
        // mid(3) drops the "sh\n" tag. Empty lines are skipped, and the filter keeps only lines
        // that do not start with '#', so comment lines never run.
        if (block.startsWith("sh\n") && block.contains("sed -i") && block.contains("editor integration <<<"))
            return block.mid(3).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^[^#]"));
    }
    return {};
}

} // namespace

// QtTest calls init before every test function and before every data row. Each case therefore
// starts from a new TestHome, and no file written by one case can reach another.
class EditorIntegrationTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Builds a new TestHome with the InHome layout and fails the case at once if it is not valid.
    // Resetting m_home destroys the previous case's TestHome.
    void init();

    void shellChoosesStartupFile_data();
    void shellChoosesStartupFile();
    void statusReadsStartupFile_data();
    void statusReadsStartupFile();

    void installMergesBlock_data();
    void installMergesBlock();
    void installKeepsLinksOwnerAndMode();
    void installRefusesFilesItCannotKeep_data();
    void installRefusesFilesItCannotKeep();
    void installKeepsRealToolInHelperFolder();

    void blockIsSafeInEveryShell_data();
    void blockIsSafeInEveryShell();
    void interactiveZshBindsEditCommandLine();
    void wrapperRunsToolWithArgumentsUnchanged();
    void wrapperReportsMissingApplicationLiterally();
    void statusAsksRepairUnlessWrapperStartsTool_data();
    void statusAsksRepairUnlessWrapperStartsTool();
    void newShellStartsLumoraEdit_data();
    void newShellStartsLumoraEdit();

private:
    // The default shell, /bin/zsh, makes ~/.zshrc the start-up file for most tests. The default
    // application is ~/opt/lumora/bin/lumora, which exists only after a test writes it there.
    EditorIntegrationManager::Environment environment(const QString &shell = QStringLiteral("/bin/zsh")) const;
    QString home() const { return m_home->home(); }
    // Runs a program under the test home and returns its standard output. The exit code and
    // standard error are handed back through the pointers when they are given.
    QString runShell(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
                     QString *errors = nullptr) const;

    // The shells and the README's steps look in ~/.config, so the XDG folders stand there.
    std::unique_ptr<lumora::test::TestHome> m_home;
};

void EditorIntegrationTest::init()
{
    m_home = std::make_unique<lumora::test::TestHome>(lumora::test::TestHome::Layout::InHome);
    QVERIFY(m_home->isValid());
}

EditorIntegrationManager::Environment EditorIntegrationTest::environment(const QString &shell) const
{
    EditorIntegrationManager::Environment environment;
    // Every path the manager derives, such as the start-up file and ~/.local/bin/lumora-edit, is
    // rooted in this home.
    environment.homeDirectory = home();
    environment.configHome = m_home->config();
    environment.accountShell = shell;
    environment.applicationPath = home() + "/opt/lumora/bin/lumora";
    environment.displayName = QStringLiteral("Lumora");
    return environment;
}

QString EditorIntegrationTest::runShell(const QString &program, const QStringList &arguments, int *exitCode,
                                        QString *errors) const
{
    QProcess process;
    // ZDOTDIR points zsh at the test home's .zshrc. VISUAL, EDITOR, LUMORA_APP_PATH and
    // LUMORA_EDIT_PATH are removed, so values from the environment that runs the tests cannot
    // reach the shells or the wrapper. What these print then comes only from the files the test
    // wrote.
    QProcessEnvironment variables = m_home->environment();
    variables.insert("ZDOTDIR", home());
    variables.remove("VISUAL");
    variables.remove("EDITOR");
    variables.remove("LUMORA_APP_PATH");
    variables.remove("LUMORA_EDIT_PATH");
    process.setProcessEnvironment(variables);
    process.setWorkingDirectory(home());
    process.start(program, arguments);
    // Closing standard input gives interactive shells end of input instead of leaving them waiting
    // for a line.
    process.closeWriteChannel();
    // waitForFinished(-1) waits with no time limit. When the process fails to start or finish, the
    // marker returned matches no expected output, and the exit code and errors are left as the
    // caller set them.
    if (!process.waitForFinished(-1))
        return QStringLiteral("<did not run>");
    if (exitCode)
        *exitCode = process.exitCode();
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Each row gives the account's shell and $SHELL, then the expected shell name and start-up file
// relative to the home folder.
void EditorIntegrationTest::shellChoosesStartupFile_data()
{
    QTest::addColumn<QString>("accountShell");
    QTest::addColumn<QString>("shellVariable");
    QTest::addColumn<QString>("shellName");
    QTest::addColumn<QString>("configFile");
    // The account's shell takes precedence over $SHELL.
    QTest::newRow("zsh") << "/usr/bin/zsh"
                         << "/bin/bash"
                         << "zsh"
                         << ".zshrc";
    QTest::newRow("bash") << "/bin/bash"
                          << ""
                          << "bash"
                          << ".bashrc";
    QTest::newRow("fish: its own conf.d") << "/usr/bin/fish"
                                          << ""
                                          << "fish"
                                          << ".config/fish/conf.d/lumora.fish";
    QTest::newRow("any other shell") << "/bin/dash"
                                     << ""
                                     << "dash"
                                     << ".profile";
    // The name is matched exactly, so "Zsh" is not taken for zsh and falls back to .profile.
    QTest::newRow("case-sensitive") << "/opt/Zsh"
                                    << ""
                                    << "Zsh"
                                    << ".profile";
    QTest::newRow("account without shell: $SHELL") << ""
                                                   << "/bin/bash"
                                                   << "bash"
                                                   << ".bashrc";
    // With neither value set, zsh is assumed.
    QTest::newRow("neither") << ""
                             << ""
                             << "zsh"
                             << ".zshrc";
}

// In every row the wrapper path is ~/.local/bin/lumora-edit, whichever shell was chosen.
void EditorIntegrationTest::shellChoosesStartupFile()
{
    QFETCH(QString, accountShell);
    QFETCH(QString, shellVariable);
    QFETCH(QString, shellName);
    QFETCH(QString, configFile);
    auto env = environment(accountShell);
    env.shellVariable = shellVariable;
    const auto location = EditorIntegrationManager::installLocation(env);
    QVERIFY(location);
    QCOMPARE(location->shellName, shellName);
    QCOMPARE(location->configPath, home() + "/" + configFile);
    QCOMPARE(location->helperScriptPath, home() + "/.local/bin/lumora-edit");
}

// Kind and reason are stored as ints and compared as ints against the status. The reason is
// checked only for NeedsInstall rows, while variable and command are checked in every row.
void EditorIntegrationTest::statusReadsStartupFile_data()
{
    QTest::addColumn<QByteArray>("zshrc");
    QTest::addColumn<bool>("helperExecutable");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("command");
    const int installed = int(Kind::Installed), needs = int(Kind::NeedsInstall),
              elsewhere = int(Kind::ConfiguredElsewhere);
    const int none = int(Reason::NotConfigured), missing = int(Reason::HelperMissing);
    QTest::newRow("missing file") << QByteArray() << false << needs << none << ""
                                  << "";
    // Surrounding quotes are removed from the value, and a value that is not lumora-edit counts as
    // configured elsewhere.
    QTest::newRow("quotes trimmed") << QByteArray("export VISUAL='vim'\n") << false << elsewhere << none << "VISUAL"
                                    << "vim";
    // An assignment without export still counts.
    QTest::newRow("no export, helper there")
        << QByteArray("VISUAL=\"$HOME/.local/bin/lumora-edit\"\n") << true << installed << none << ""
        << "";
    QTest::newRow("no export, helper missing")
        << QByteArray("VISUAL=\"$HOME/.local/bin/lumora-edit\"\n") << false << needs << missing << ""
        << "";
    // Once VISUAL is set, it decides the status, even though EDITOR names lumora-edit.
    QTest::newRow("VISUAL decides over EDITOR")
        << QByteArray("export EDITOR=lumora-edit\nexport VISUAL=nano\n") << true << elsewhere << none << "VISUAL"
        << "nano";
    // Any path ending in lumora-edit counts here, not only the wrapper path, provided the wrapper
    // itself is executable.
    QTest::newRow("EDITOR when VISUAL absent")
        << QByteArray("export EDITOR=/usr/bin/lumora-edit\n") << true << installed << none << ""
        << "";
    QTest::newRow("later line wins") << QByteArray("export VISUAL=vim\nexport VISUAL=emacs\n") << false << elsewhere
                                     << none << "VISUAL"
                                     << "emacs";
    // A commented-out line and a lower-case "visual" are not read, so the file counts as not
    // configured at all.
    QTest::newRow("comment and lower case ignored")
        << QByteArray("# export VISUAL=vim\nvisual=vim\n") << false << needs << none << ""
        << "";
    // An explicitly empty quoted value counts as a choice made elsewhere. A bare "VISUAL=" on its
    // own line counts as no choice.
    QTest::newRow("empty quoted value") << QByteArray("VISUAL=''\n") << false << elsewhere << none << "VISUAL"
                                        << "";
    QTest::newRow("nothing after =") << QByteArray("VISUAL=\n") << false << needs << none << ""
                                     << "";
    // The upper-case path is still taken for lumora-edit. Because the wrapper here is not
    // executable, the reason becomes HelperMissing.
    QTest::newRow("capitals") << QByteArray("export VISUAL=/OPT/LUMORA-EDIT\n") << false << needs << missing << ""
                              << "";
    // Leading spaces and the trailing CR are removed, but the "# mine" after the value is kept as
    // part of the command.
    QTest::newRow("trailing comment kept")
        << QByteArray("  export VISUAL=vim # mine\r\n") << false << elsewhere << none << "VISUAL"
        << "vim # mine";
    // A shell takes the CR into the value: the path of a program that does not exist.
    QTest::newRow("CR LF assignment needs repair")
        << QByteArray("export VISUAL=\"$HOME/.local/bin/lumora-edit\"\r\n") << true << needs << missing << ""
        << "";
    // The last assignment decides, so the clean LF line outweighs the CR LF line above it.
    QTest::newRow("a later LF assignment is clean")
        << QByteArray("VISUAL=lumora-edit\r\nVISUAL=lumora-edit\n") << true << installed << none << ""
        << "";
}

// In rows with no file content, no ~/.zshrc is written at all, which covers the missing-file case.
void EditorIntegrationTest::statusReadsStartupFile()
{
    QFETCH(QByteArray, zshrc);
    QFETCH(bool, helperExecutable);
    QFETCH(int, kind);
    QFETCH(int, reason);
    QFETCH(QString, variable);
    QFETCH(QString, command);
    if (!zshrc.isEmpty())
        writeAll(home() + "/.zshrc", zshrc);
    // A wrapper that is there but not executable does not count.
    writeAll(home() + "/.local/bin/lumora-edit", "#!/bin/sh\n",
             helperExecutable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
    // The default environment is used, so the status reads ~/.zshrc.
    const auto status = EditorIntegrationManager::status(environment());
    QVERIFY(status);
    QCOMPARE(int(status->kind), kind);
    if (status->kind == Kind::NeedsInstall)
        QCOMPARE(int(status->reason), reason);
    QCOMPARE(status->variable, variable);
    QCOMPARE(status->command, command);
}

// Each row pairs the start-up file before install with the exact bytes expected after it. A null
// "before" means no file is written.
void EditorIntegrationTest::installMergesBlock_data()
{
    // Only the block changes: blank lines, line endings and a byte-order mark stay as they were.
    const QByteArray block =
        EditorIntegrationManager::managedBlock(EditorIntegrationManager::ShellSyntax::Posix) + '\n';
    // This mimics a block left by an earlier install in a CR LF file. Install must recognise it
    // and remove it even though each of its lines ends in CR LF.
    QByteArray crlfBlock = block;
    crlfBlock.replace("\n", "\r\n");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("missing") << QByteArray() << block;
    // The new block is always appended at the end. Existing whitespace-only lines stay in place.
    QTest::newRow("blank lines kept") << QByteArray("\n\n  \n") << QByteArray("\n\n  \n") + block;
    QTest::newRow("no final line feed") << QByteArray("alias ll='ls -l'") << QByteArray("alias ll='ls -l'\n") + block;
    // The old block is cut out along with its marker lines. The lines around it close up, and the
    // new block goes at the end, not where the old one was.
    QTest::newRow("old block in the middle") << QByteArray(
        "\n\nexport A=1\n# >>> Lumora editor integration >>>\nold\n# <<< Lumora editor integration <<<\nexport B=2\n\n")
                                             << QByteArray("\n\nexport A=1\nexport B=2\n\n") + block;
    // An end marker with no start marker, markers in the wrong order, or a marker inside another
    // command is not treated as a block. Such lines are left alone, and a new block is added.
    QTest::newRow("end marker only") << QByteArray("x\n# <<< Lumora editor integration <<<\n")
                                     << QByteArray("x\n# <<< Lumora editor integration <<<\n") + block;
    QTest::newRow("markers reversed")
        << QByteArray("# <<< Lumora editor integration <<<\ny\n# >>> Lumora editor integration >>>\n")
        << QByteArray("# <<< Lumora editor integration <<<\ny\n# >>> Lumora editor integration >>>\n") + block;
    QTest::newRow("marker quoted in a line")
        << QByteArray("echo '# >>> Lumora editor integration >>>'\n# <<< Lumora editor integration <<<\n")
        << QByteArray("echo '# >>> Lumora editor integration >>>'\n# <<< Lumora editor integration <<<\n") + block;
    QTest::newRow("CR LF: the block's lines end in LF")
        << QByteArray("export A=1\r\nexport B=2\r\n") << QByteArray("export A=1\r\nexport B=2\r\n") + block;
    // The missing last break is supplied in the file's own style, CR LF, before the LF block.
    QTest::newRow("CR LF without a last break")
        << QByteArray("export A=1\r\nexport B=2") << QByteArray("export A=1\r\nexport B=2\r\n") + block;
    QTest::newRow("CR LF block of an earlier install")
        << QByteArray("a\r\n\r\n") + crlfBlock + QByteArray("b\r\n") << QByteArray("a\r\n\r\nb\r\n") + block;
    QTest::newRow("byte-order mark and non-ASCII kept") << QByteArray("\xEF\xBB\xBF"
                                                                      "export NAME='Zoë'\n")
                                                        << QByteArray("\xEF\xBB\xBF"
                                                                      "export NAME='Zoë'\n")
            + block;
}

// install returns the location it wrote to. The default zsh account must resolve to ~/.zshrc.
void EditorIntegrationTest::installMergesBlock()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString zshrc = home() + "/.zshrc";
    if (!before.isEmpty())
        writeAll(zshrc, before);
    // The default environment's application is placed here, so the wrapper can find an application
    // and a lumora-edit beside it.
    writeFakeInstallation(home() + "/opt/lumora/bin");
    const auto location = EditorIntegrationManager::install(environment());
    QCOMPARE(location.configPath, zshrc);
    QCOMPARE(readAll(zshrc), after);
    // A second installation changes nothing.
    EditorIntegrationManager::install(environment());
    QCOMPARE(readAll(zshrc), after);
    QCOMPARE(EditorIntegrationManager::status(environment())->kind, Kind::Installed);
    // The wrapper ends up with mode 0755 whatever mode the file creation would have given it.
    QCOMPARE(modeOf(location.helperScriptPath), mode_t(0755));
}

void EditorIntegrationTest::installKeepsLinksOwnerAndMode()
{
    // A start-up file kept in a dotfiles folder, linked into the home folder, with a second
    // hard link (a backup), its own mode and, where the test may give it one, another owner.
    const QString target = home() + "/dotfiles/zshrc";
    // The real file gets mode 0640, and it has a hard-link twin and a relative symbolic link as
    // ~/.zshrc.
    writeAll(target, "export A=1\n");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(
        ::link(QFile::encodeName(target).constData(), QFile::encodeName(home() + "/dotfiles/zshrc.backup").constData())
        == 0);
    QVERIFY(QFile::link("dotfiles/zshrc", home() + "/.zshrc"));
    // chown to another owner is possible only as root. Without root, the owner check later is
    // skipped.
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    if (root)
        QVERIFY(::chown(QFile::encodeName(target).constData(), nobody, nobody) == 0);
    EditorIntegrationManager::install(environment());
    // The link is still a link, and both the target and the backup hold the new bytes. Since both
    // names share one inode and the link count stays 2, the file was rewritten in place rather
    // than replaced by a new file.
    QVERIFY(QFileInfo(home() + "/.zshrc").isSymLink());
    QCOMPARE(QFileInfo(home() + "/.zshrc").symLinkTarget(), target);
    const QByteArray expected =
        "export A=1\n" + EditorIntegrationManager::managedBlock(EditorIntegrationManager::ShellSyntax::Posix) + '\n';
    QCOMPARE(readAll(target), expected);
    QCOMPARE(readAll(home() + "/dotfiles/zshrc.backup"), expected);
    QCOMPARE(modeOf(target), mode_t(0640));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    QCOMPARE(info.st_nlink, nlink_t(2));
    if (root)
        QCOMPARE(info.st_uid, nobody);
    // The dotfiles folder holds only the two original names, so install has left no temporary or
    // backup file beside them.
    QCOMPARE(QDir(home() + "/dotfiles").entryList(QDir::Files | QDir::Hidden), (QStringList{"zshrc", "zshrc.backup"}));
}

// Each row describes a start-up file that install must refuse. It is either a read-only file, a
// file that is not UTF-8, or a special entry named by the special column.
void EditorIntegrationTest::installRefusesFilesItCannotKeep_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("special"); // a FIFO, or a link to a device, instead of a file
    QTest::newRow("read-only") << QByteArray("export A=1\n") << true << "";
    QTest::newRow("not UTF-8") << QByteArray("export A='\xff\xfe'\n") << false << "";
    // Neither may stop the caller: the status is read on the main thread.
    QTest::newRow("FIFO") << QByteArray() << false << "fifo";
    // A link to a character device must be refused without reading endlessly from it.
    QTest::newRow("link to /dev/zero") << QByteArray() << false << "/dev/zero";
}

// Sets up the row's ~/.zshrc, then checks three things: the status reports NeedsInstall and
// returns, install throws without touching the file, and nothing else appears in the home folder.
void EditorIntegrationTest::installRefusesFilesItCannotKeep()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, readOnly);
    QFETCH(QString, special);
    const QString zshrc = home() + "/.zshrc";
    // mkfifo with mode 0600 makes a named pipe. Opening it to read would block until a writer
    // came, so the status and install must not wait on it.
    if (special == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(zshrc).constData(), 0600), 0);
    else if (!special.isEmpty())
        QVERIFY(QFile::link(special, zshrc));
    else
        writeAll(zshrc, contents, readOnly ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
    const auto status = EditorIntegrationManager::status(environment());
    QVERIFY(status);
    QCOMPARE(status->kind, Kind::NeedsInstall);
    // If install returns normally, QFAIL ends the case. Only an EditorIntegrationError of kind
    // FailedToWriteShellConfig, with the given start to its message, passes.
    try {
        EditorIntegrationManager::install(environment());
        QFAIL("installed over a file it cannot keep");
    } catch (const EditorIntegrationError &error) {
        QCOMPARE(error.kind(), EditorIntegrationError::Kind::FailedToWriteShellConfig);
        QVERIFY2(error.message().startsWith("Could not update the shell configuration file. "),
                 qPrintable(error.message()));
    }
    // The entry must be left exactly as it was: still a FIFO, still a link to the same target, or
    // still the same bytes.
    const QFileInfo after(zshrc);
    if (special == "fifo")
        QVERIFY(!after.isFile() && after.exists() && !after.isSymLink());
    else if (!special.isEmpty())
        QCOMPARE(after.symLinkTarget(), special);
    else
        QCOMPARE(readAll(zshrc), contents);
    // QDir::System lists the FIFO and the device link too. The list must therefore be just .zshrc,
    // with no temporary file left next to it.
    QCOMPARE(QDir(home()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{".zshrc"});
}

// With the application in ~/.local/bin, the tool already sits at the wrapper's path. Install must
// leave those bytes untouched, and the status must still report Installed.
void EditorIntegrationTest::installKeepsRealToolInHelperFolder()
{
    // Installed with the prefix ~/.local, the tool itself stands where the wrapper would go.
    writeFakeInstallation(home() + "/.local/bin");
    const QByteArray tool = readAll(home() + "/.local/bin/lumora-edit");
    auto env = environment();
    env.applicationPath = home() + "/.local/bin/lumora";
    EditorIntegrationManager::install(env);
    QCOMPARE(readAll(home() + "/.local/bin/lumora-edit"), tool);
    QCOMPARE(EditorIntegrationManager::status(env)->kind, Kind::Installed);
}

// Each row sources the zsh start-up file's POSIX block in another shell and prints VISUAL and
// EDITOR separated by '|'. zsh-only lines in the block must not run or complain in these shells.
void EditorIntegrationTest::blockIsSafeInEveryShell_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("sh") << "sh" << QStringList{"-c", ". \"$HOME/.zshrc\"; printf '%s|%s' \"$VISUAL\" \"$EDITOR\""};
    QTest::newRow("dash -i") << "dash"
                             << QStringList{"-i", "-c", ". \"$HOME/.zshrc\"; printf '%s|%s' \"$VISUAL\" \"$EDITOR\""};
    // --norc keeps bash from reading a bashrc, so only the sourced ~/.zshrc sets the variables.
    QTest::newRow("bash -i") << "bash"
                             << QStringList{"--norc", "-i", "-c",
                                            ". \"$HOME/.zshrc\"; printf '%s|%s' \"$VISUAL\" \"$EDITOR\""};
}

// Rows whose shell is not on PATH are skipped rather than failed.
void EditorIntegrationTest::blockIsSafeInEveryShell()
{
    QFETCH(QString, shell);
    QFETCH(QStringList, arguments);
    if (QStandardPaths::findExecutable(shell).isEmpty())
        QSKIP("shell not installed");
    EditorIntegrationManager::install(environment());
    int exitCode = -1;
    QString errors;
    const QString output = runShell(shell, arguments, &exitCode, &errors);
    const QString wrapper = home() + "/.local/bin/lumora-edit";
    // Both variables must name the wrapper, and the shell must exit 0.
    QCOMPARE(output, wrapper + "|" + wrapper);
    QCOMPARE(exitCode, 0);
    // Standard error must not mention bindkey, a syntax error or a missing command.
    QVERIFY2(!errors.contains("bindkey") && !errors.contains("syntax") && !errors.contains("not found"),
             qPrintable(errors));
}

// An interactive zsh reads ~/.zshrc through ZDOTDIR. The block must bind Ctrl-X Ctrl-E to
// edit-command-line in the emacs, viins and vicmd keymaps, which prints one identical line for
// each of the three.
void EditorIntegrationTest::interactiveZshBindsEditCommandLine()
{
    QVERIFY2(!QStandardPaths::findExecutable("zsh").isEmpty(), "zsh is installed by scripts/setup");
    EditorIntegrationManager::install(environment());
    QCOMPARE(runShell("zsh", {"-i", "-c", "bindkey -M emacs '^X^E'; bindkey -M viins '^X^E'; bindkey -M vicmd '^X^E'"}),
             QStringLiteral("\"^X^E\" edit-command-line\n").repeated(3));
    // A zsh that is not interactive only gets the variables.
    QCOMPARE(runShell("zsh", {"-c", ". \"$HOME/.zshrc\"; bindkey '^X^E'; print -r -- $VISUAL"}),
             QStringLiteral("\"^X^E\" undefined-key\n") + home() + "/.local/bin/lumora-edit\n");
}

// Checks two things. The wrapper passes every argument to the tool byte for byte, together with
// the recorded application path. When that application is gone, the wrapper reports the failure
// without running itself.
void EditorIntegrationTest::wrapperRunsToolWithArgumentsUnchanged()
{
    // The application path is recorded with a single quote in it.
    const QString installed = home() + "/Tools 'new'/bin";
    writeFakeInstallation(installed);
    auto env = environment();
    env.applicationPath = installed + "/lumora";
    const auto location = EditorIntegrationManager::install(env);
    QVERIFY(readAll(location.helperScriptPath)
                .contains("default_app_path='" + home().toUtf8() + "/Tools '\\''new'\\''/bin/lumora'"));
    // The arguments cover a space, an empty string, a variable, a glob, mixed quotes, an option
    // and a line break. Any word splitting or expansion would change the bracketed lines the tool
    // prints.
    const QStringList arguments = {"/tmp/prompt file.md", "", "$HOME", "*", "a\"b'c", "--flag", "line\nbreak"};
    int exitCode = -1;
    QString output = runShell(location.helperScriptPath, arguments, &exitCode);
    QCOMPARE(exitCode, 0);
    // The app= line shows that the wrapper exported the recorded application path, since runShell
    // removed LUMORA_APP_PATH before starting it.
    QString expected = "app=" + installed + "/lumora\n";
    for (const QString &argument : arguments)
        expected += "[" + argument + "]\n";
    QCOMPARE(output, expected);

    // Without the recorded application the install folders are searched; in ~/.local the
    // lumora-edit beside the application is this very wrapper, which must not run itself.
    QVERIFY(QDir(home() + "/Tools 'new'").removeRecursively());
    // Only this executable lumora in ~/.local/bin is left to be found once the recorded
    // application is removed.
    writeAll(home() + "/.local/bin/lumora", "#!/bin/sh\n", QFile::ReadOwner | QFile::ExeOwner);
    QString errors;
    output = runShell(location.helperScriptPath, {"x"}, &exitCode, &errors);
    // The wrapper exits 1, names the application it found and writes nothing to standard output.
    QCOMPARE(exitCode, 1);
    QCOMPARE(errors,
             "lumora-edit: lumora-edit not found beside Lumora (" + home()
                 + "/.local/bin/lumora) or in its build tree.\n");
    QVERIFY(output.isEmpty());
}

// The display name contains a double quote, a command substitution, backticks and a backslash. No
// application exists at the default path, so the wrapper must print the name verbatim in its error
// and exit 1.
void EditorIntegrationTest::wrapperReportsMissingApplicationLiterally()
{
    auto env = environment();
    env.displayName = QStringLiteral("Lu\"$(touch pwned)`id`\\mora");
    const auto location = EditorIntegrationManager::install(env);
    int exitCode = -1;
    QString errors;
    runShell(location.helperScriptPath, {"x"}, &exitCode, &errors);
    QCOMPARE(exitCode, 1);
    QCOMPARE(errors, QStringLiteral("lumora-edit: Lu\"$(touch pwned)`id`\\mora not found.\n"));
    // runShell starts in the home folder, so the command in the name would have created this file
    // there had it run.
    QVERIFY(!QFile::exists(home() + "/pwned"));
}

// Each row places the application and its tool under the home folder, installs, and may then alter
// the setup. The last column says whether the wrapper should still start a tool.
void EditorIntegrationTest::statusAsksRepairUnlessWrapperStartsTool_data()
{
    // The status says installed exactly when running the wrapper starts a tool.
    QTest::addColumn<QString>("application"); // where the running Lumora is, under the home folder
    QTest::addColumn<QString>("tool");        // where its lumora-edit is; empty: nowhere
    QTest::addColumn<QString>("change");      // made after installing
    QTest::addColumn<bool>("installed");
    QTest::newRow("installed: tool beside") << "opt/bin/lumora"
                                            << "opt/bin/lumora-edit"
                                            << "" << true;
    QTest::newRow("build tree: tool in cli/") << "src/build/bin/lumora"
                                              << "src/build/cli/lumora-edit"
                                              << "" << true;
    QTest::newRow("build tree: tool not built") << "src/build/bin/lumora"
                                                << ""
                                                << "" << false;
    QTest::newRow("application removed") << "opt/bin/lumora"
                                         << "opt/bin/lumora-edit"
                                         << "remove application" << false;
    QTest::newRow("wrapper of an earlier text") << "src/build/bin/lumora"
                                                << "src/build/cli/lumora-edit"
                                                << "earlier wrapper" << false;
    QTest::newRow("the tool itself at the wrapper's path") << "src/build/bin/lumora"
                                                           << ""
                                                           << "tool at wrapper" << true;
}

// Compares the status with an actual run of the wrapper, and then checks whether a second install
// repairs the rows that fail.
void EditorIntegrationTest::statusAsksRepairUnlessWrapperStartsTool()
{
    QFETCH(QString, application);
    QFETCH(QString, tool);
    QFETCH(QString, change);
    QFETCH(bool, installed);
    auto env = environment();
    env.applicationPath = home() + "/" + application;
    writeAll(env.applicationPath, "#!/bin/sh\n", executable);
    if (!tool.isEmpty())
        writeFakeTool(home() + "/" + tool);
    const auto location = EditorIntegrationManager::install(env);
    const QString wrapper = location.helperScriptPath;
    // "remove application" deletes the application, "earlier wrapper" drops the build tree from
    // the wrapper's search, and "tool at wrapper" puts the tool itself at the wrapper's path.
    if (change == "remove application")
        QVERIFY(QFile::remove(env.applicationPath));
    else if (change == "earlier wrapper")
        writeAll(wrapper, wrapperWithoutBuildTreeSearch(readAll(wrapper)), executable);
    else if (change == "tool at wrapper")
        writeFakeTool(wrapper);

    int exitCode = -1;
    const QString output = runShell(wrapper, {"x"}, &exitCode);
    // A run counts as working when it exits 0 and its last line is the tool's "[x]". The status
    // must report Installed in exactly those cases.
    QCOMPARE(exitCode == 0 && output.endsWith("[x]\n"), installed);
    const auto status = EditorIntegrationManager::status(env);
    QVERIFY(status);
    QCOMPARE(status->kind, installed ? Kind::Installed : Kind::NeedsInstall);
    if (!installed) {
        QCOMPARE(status->reason, Reason::HelperMissing);
        // Repair writes the wrapper again; it then works wherever a tool can be found.
        EditorIntegrationManager::install(env);
        // Only the earlier wrapper can be repaired. In the other failing rows the application or
        // the tool is still missing after the wrapper is rewritten.
        const bool repairable = change == "earlier wrapper";
        QCOMPARE(EditorIntegrationManager::status(env)->kind, repairable ? Kind::Installed : Kind::NeedsInstall);
    }
}

// Each row gives a shell, the user's start-up file (a null array means none), how it is arranged,
// and where Lumora is. The case then runs real shells before install, after install and after the
// README's removal.
void EditorIntegrationTest::newShellStartsLumoraEdit_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QByteArray>("original"); // the user's file before any set-up; null: none
    QTest::addColumn<QString>("arrangement"); // "symlinked", "read-only", "earlier install", or none
    QTest::addColumn<QString>("lumora");      // where the running Lumora and its lumora-edit are
    // A null QByteArray, unlike an empty one, tells newShellStartsLumoraEdit not to create the
    // file at all.
    const QByteArray none;
    QTest::newRow("none") << "bash" << none << ""
                          << "installed elsewhere";
    QTest::newRow("bash LF") << "bash" << QByteArray("\nalias ll='ls -l'\n\nexport PATH=\"$HOME/bin:$PATH\"\n\n") << ""
                             << "installed elsewhere";
    QTest::newRow("bash CR LF") << "bash" << QByteArray("alias ll='ls -l'\r\nexport HISTSIZE=5000\r\n") << ""
                                << "installed elsewhere";
    QTest::newRow("zsh") << "zsh" << QByteArray("setopt no_beep\nexport A=1\n") << ""
                         << "installed elsewhere";
    QTest::newRow("zsh CR LF") << "zsh" << QByteArray("alias ll='ls -l'\r\nexport PROJECT=demo\r\n") << ""
                               << "installed elsewhere";
    QTest::newRow("fish") << "fish" << none << ""
                          << "installed elsewhere";
    QTest::newRow("symlinked") << "bash" << QByteArray("export A=1\n") << "symlinked"
                               << "installed elsewhere";
    QTest::newRow("read-only") << "bash" << QByteArray("export A=1\n") << "read-only"
                               << "installed elsewhere";
    QTest::newRow("earlier install") << "zsh" << QByteArray("export A=1\n\nexport B=2\n") << "earlier install"
                                     << "build tree";
    QTest::newRow("build-tree Lumora") << "bash" << QByteArray("export A=1\n") << ""
                                       << "build tree";
    QTest::newRow("installed Lumora (~/.local)") << "zsh" << QByteArray("export A=1\n") << ""
                                                 << "installed in ~/.local";
}

// Needs the built lumora and lumora-edit and the row's shell; each is checked with a failure
// rather than a skip.
void EditorIntegrationTest::newShellStartsLumoraEdit()
{
    QFETCH(QString, shell);
    QFETCH(QByteArray, original);
    QFETCH(QString, arrangement);
    QFETCH(QString, lumora);
    const QString builtTool = builtBinary("cli/lumora-edit");
    QVERIFY2(QFileInfo(builtTool).isExecutable() && QFileInfo(builtBinary("bin/lumora")).isExecutable(),
             "lumora and lumora-edit are built");
    QVERIFY2(!QStandardPaths::findExecutable(shell).isEmpty(), "bash, zsh and fish are installed by scripts/setup");
    const QString wrapper = home() + "/.local/bin/lumora-edit";

    // The running Lumora and its lumora-edit: a build tree's bin/ and cli/, or a prefix's bin/.
    auto env = environment("/usr/bin/" + shell);
    // For the build tree the real built application is used, and the wrapper must find
    // cli/lumora-edit next to its bin folder. Otherwise a trivial application script is written,
    // with the built tool linked beside it.
    if (lumora == "build tree") {
        env.applicationPath = builtBinary("bin/lumora");
    } else {
        const QString bin = lumora == "installed in ~/.local" ? home() + "/.local/bin" : home() + "/opt/lumora/bin";
        env.applicationPath = bin + "/lumora";
        writeAll(env.applicationPath, "#!/bin/sh\n", executable);
        QVERIFY(QFile::link(builtTool, bin + "/lumora-edit"));
    }

    // The start-up file as the user has it before Install.
    const QMap<QString, QString> files = {
        {"bash", "/.bashrc"}, {"zsh", "/.zshrc"}, {"fish", "/.config/fish/conf.d/lumora.fish"}};
    const QString startup = home() + files.value(shell);
    // Only the symlinked row, a bash row, keeps the real file in dotfiles/bashrc. Every other row
    // writes the start-up file directly.
    const QString stored = arrangement == "symlinked" ? home() + "/dotfiles/bashrc" : startup;
    QByteArray before = original;
    if (arrangement == "earlier install") {
        // An earlier set-up's block after the first line, and its wrapper, which did not look
        // in a build tree: offered for repair.
        const qsizetype firstLine = before.indexOf('\n') + 1;
        before.insert(firstLine,
                      "# >>> Lumora editor integration >>>\nexport VISUAL=\"$HOME/.local/bin/lumora-edit\"\n"
                      "export EDITOR=\"$VISUAL\"\n# <<< Lumora editor integration <<<\n");
        writeAll(wrapper,
                 wrapperWithoutBuildTreeSearch(
                     EditorIntegrationManager::helperScriptContents(env.applicationPath, "Lumora").toUtf8()),
                 executable);
    }
    // With no user file, nothing is written. install must then create ~/.bashrc, or fish's conf.d
    // file, itself.
    if (!original.isNull())
        writeAll(stored, before, arrangement == "read-only" ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
    if (arrangement == "symlinked")
        QVERIFY(QFile::link("dotfiles/bashrc", startup));
    if (arrangement == "earlier install") {
        const auto status = EditorIntegrationManager::status(env);
        QCOMPARE(status->kind, Kind::NeedsInstall);
        QCOMPARE(status->reason, Reason::HelperMissing);
    }

    // Runs a new interactive shell that prints VISUAL and then runs it with --debug-window-frame
    // but no target. The real lumora-edit rejects this on standard error and exits 1, which proves
    // the real tool was reached.
    const auto shellLine = [&](int *exitCode = nullptr, QString *errors = nullptr) {
        return runShell(shell, {"-i", "-c", "printf '%s\\n' \"$VISUAL\"; \"$VISUAL\" --debug-window-frame"}, exitCode,
                        errors);
    };
    // A read-only file makes install throw and leaves the file as it was. VISUAL stays empty in a
    // new shell, so the printed line starts with a bare line feed.
    if (arrangement == "read-only") {
        QVERIFY_THROWS_EXCEPTION(EditorIntegrationError, EditorIntegrationManager::install(env));
        QCOMPARE(readAll(stored), before);
        QVERIFY(shellLine().startsWith("\n"));
        return;
    }
    const auto location = EditorIntegrationManager::install(env);
    QCOMPARE(location.configPath, startup);
    QCOMPARE(EditorIntegrationManager::status(env)->kind, Kind::Installed);

    // Everything outside the block is as it was; the block's lines end in LF.
    const auto syntax =
        shell == "fish" ? EditorIntegrationManager::ShellSyntax::Fish : EditorIntegrationManager::ShellSyntax::Posix;
    // Everything outside the block comes back exactly as before, followed by the block and a line
    // feed. For the CR LF rows the user's lines keep their CR LF, and a null file adds nothing
    // before the block.
    QCOMPARE(readAll(stored), original + EditorIntegrationManager::managedBlock(syntax) + '\n');
    QCOMPARE(QFileInfo(startup).isSymLink(), arrangement == "symlinked");

    // A new interactive shell of that kind: VISUAL names the wrapper, which starts the real
    // lumora-edit (its answer to a window-frame question without a target).
    int exitCode = -1;
    QString errors;
    QCOMPARE(shellLine(&exitCode, &errors), wrapper + "\n");
    QVERIFY2(errors.contains("Expected a debug window target after --debug-window-frame."), qPrintable(errors));
    // A CR carried into a variable by the block would show up in standard error, as would a
    // missing command.
    QVERIFY2(!errors.contains("command not found") && !errors.contains('\r'), qPrintable(errors));
    QCOMPARE(exitCode, 1);

    // The README's removal steps, as written (with the start-up file of this shell), give the
    // file back as it was, and new shells no longer name the wrapper. Whoever pastes the whole
    // block runs fish's step too, so it must pass where fish was never set up.
    const QStringList steps = readmeRemovalSteps();
    // At least three steps are required, so a README that has lost its removal block fails here.
    QVERIFY2(steps.size() >= 3, "the README names the removal steps");
    QStringList commands;
    for (const QString &step : steps) {
        // The README's sed step names ~/.bashrc and is pointed at this shell's start-up file
        // instead. For fish it is dropped. An empty command joins as a blank line, which bash
        // ignores.
        if (step.startsWith("sed "))
            commands << (shell == "fish" ? QString() : QString(step).replace("~/.bashrc", "~" + files.value(shell)));
        else if (step.contains(".local/bin/lumora-edit"))
            commands << (lumora == "installed in ~/.local" ? QString() : step); // there it is the tool itself
        else
            commands << step;
    }
    // bash -e stops at the first failing step. The steps must succeed silently and leave the
    // start-up file byte for byte as it was.
    QCOMPARE(runShell("bash", {"-e", "-c", commands.join('\n')}, &exitCode, &errors), QString());
    QVERIFY2(exitCode == 0, qPrintable(errors));
    QCOMPARE(readAll(stored), original);
    QCOMPARE(QFileInfo(startup).isSymLink(), arrangement == "symlinked");
    // A bash file that did not exist before survives as an empty file, which compares equal to the
    // null one. Only fish's file, created by install, is gone again.
    QCOMPARE(QFileInfo::exists(startup), !original.isNull() || shell != "fish");
    // The wrapper path disappears except in the ~/.local row, where the tool itself occupies it
    // and its removal step was skipped.
    QCOMPARE(QFileInfo::exists(wrapper), lumora == "installed in ~/.local");
    QVERIFY(shellLine().startsWith("\n"));
}

// Supplies main with a QCoreApplication, without a GUI, and runs every test slot of
// EditorIntegrationTest.
QTEST_GUILESS_MAIN(EditorIntegrationTest)
#include "tst_editorintegration.moc"
