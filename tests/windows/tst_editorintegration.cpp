// SPDX-License-Identifier: MIT
// The editor integration on a temporary home folder: what the status reads from a start-up
// file, what installing writes into it in the awkward cases (CR LF, no final line feed, a
// symbolic link, a read-only or non-UTF-8 file), and the installed files run in real shells.
#include "windows/EditorIntegrationManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace lumora;
using Kind = EditorIntegrationStatus::Kind;
using Reason = EditorIntegrationInstallReason;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A stand-in for the installed application and the lumora-edit beside it: the tool prints
// its arguments, one per line between brackets, and the application path it was given.
void writeFakeInstallation(const QString &folder)
{
    writeAll(folder + "/lumora", "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeAll(folder + "/lumora-edit",
             "#!/bin/sh\nprintf 'app=%s\\n' \"$LUMORA_APP_PATH\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n",
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class EditorIntegrationTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void shellChoosesStartupFile_data();
    void shellChoosesStartupFile();
    void statusReadsStartupFile_data();
    void statusReadsStartupFile();

    void installMergesBlock_data();
    void installMergesBlock();
    void installWritesThroughLinkKeepingMode();
    void installRefusesFilesItCannotKeep_data();
    void installRefusesFilesItCannotKeep();
    void installKeepsRealToolInHelperFolder();

    void blockIsSafeInEveryShell_data();
    void blockIsSafeInEveryShell();
    void interactiveZshBindsEditCommandLine();
    void wrapperRunsToolWithArgumentsUnchanged();
    void wrapperReportsMissingApplicationLiterally();

private:
    EditorIntegrationManager::Environment environment(const QString &shell = QStringLiteral("/bin/zsh")) const;
    QString home() const { return m_home->path(); }
    QString runShell(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
                     QString *errors = nullptr) const;

    std::unique_ptr<QTemporaryDir> m_home;
};

void EditorIntegrationTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

EditorIntegrationManager::Environment EditorIntegrationTest::environment(const QString &shell) const
{
    EditorIntegrationManager::Environment environment;
    environment.homeDirectory = home();
    environment.accountShell = shell;
    environment.applicationPath = home() + "/opt/lumora/bin/lumora";
    environment.displayName = QStringLiteral("Lumora");
    return environment;
}

QString EditorIntegrationTest::runShell(const QString &program, const QStringList &arguments, int *exitCode,
                                        QString *errors) const
{
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("HOME", home());
    variables.insert("ZDOTDIR", home());
    variables.remove("LUMORA_APP_PATH");
    variables.remove("LUMORA_EDIT_PATH");
    process.setProcessEnvironment(variables);
    process.setWorkingDirectory(home());
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(-1))
        return QStringLiteral("<did not run>");
    if (exitCode)
        *exitCode = process.exitCode();
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

void EditorIntegrationTest::shellChoosesStartupFile_data()
{
    QTest::addColumn<QString>("accountShell");
    QTest::addColumn<QString>("shellVariable");
    QTest::addColumn<QString>("shellName");
    QTest::addColumn<QString>("configFile");
    QTest::newRow("zsh") << "/usr/bin/zsh" << "/bin/bash" << "zsh" << ".zshrc";
    QTest::newRow("bash") << "/bin/bash" << "" << "bash" << ".bashrc";
    QTest::newRow("fish") << "/usr/bin/fish" << "" << "fish" << ".profile";
    QTest::newRow("case-sensitive") << "/opt/Zsh" << "" << "Zsh" << ".profile";
    QTest::newRow("account without shell: $SHELL") << "" << "/bin/bash" << "bash" << ".bashrc";
    QTest::newRow("neither") << "" << "" << "zsh" << ".zshrc";
}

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

void EditorIntegrationTest::statusReadsStartupFile_data()
{
    QTest::addColumn<QByteArray>("zshrc");
    QTest::addColumn<bool>("helperExecutable");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("command");
    const int installed = int(Kind::Installed), needs = int(Kind::NeedsInstall), elsewhere = int(Kind::ConfiguredElsewhere);
    const int none = int(Reason::NotConfigured), missing = int(Reason::HelperMissing);
    QTest::newRow("missing file") << QByteArray() << false << needs << none << "" << "";
    QTest::newRow("quotes trimmed") << QByteArray("export VISUAL='vim'\n") << false << elsewhere << none << "VISUAL" << "vim";
    QTest::newRow("no export, helper there") << QByteArray("VISUAL=\"$HOME/.local/bin/lumora-edit\"\n") << true << installed
                                             << none << "" << "";
    QTest::newRow("no export, helper missing") << QByteArray("VISUAL=\"$HOME/.local/bin/lumora-edit\"\n") << false << needs
                                               << missing << "" << "";
    QTest::newRow("VISUAL decides over EDITOR") << QByteArray("export EDITOR=lumora-edit\nexport VISUAL=nano\n") << true
                                                << elsewhere << none << "VISUAL" << "nano";
    QTest::newRow("EDITOR when VISUAL absent") << QByteArray("export EDITOR=/usr/bin/lumora-edit\n") << true << installed
                                               << none << "" << "";
    QTest::newRow("later line wins") << QByteArray("export VISUAL=vim\nexport VISUAL=emacs\n") << false << elsewhere << none
                                     << "VISUAL" << "emacs";
    QTest::newRow("comment and lower case ignored") << QByteArray("# export VISUAL=vim\nvisual=vim\n") << false << needs
                                                    << none << "" << "";
    QTest::newRow("empty quoted value") << QByteArray("VISUAL=''\n") << false << elsewhere << none << "VISUAL" << "";
    QTest::newRow("nothing after =") << QByteArray("VISUAL=\n") << false << needs << none << "" << "";
    QTest::newRow("capitals") << QByteArray("export VISUAL=/OPT/LUMORA-EDIT\n") << false << needs << missing << "" << "";
    QTest::newRow("trailing comment kept") << QByteArray("  export VISUAL=vim # mine\r\n") << false << elsewhere << none
                                           << "VISUAL" << "vim # mine";
}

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
    const auto status = EditorIntegrationManager::status(environment());
    QVERIFY(status);
    QCOMPARE(int(status->kind), kind);
    if (status->kind == Kind::NeedsInstall)
        QCOMPARE(int(status->reason), reason);
    QCOMPARE(status->variable, variable);
    QCOMPARE(status->command, command);
}

void EditorIntegrationTest::installMergesBlock_data()
{
    const QByteArray block = EditorIntegrationManager::mergedShellConfig(QString()).toUtf8();
    QByteArray crlfBlock = block;
    crlfBlock.replace("\n", "\r\n");
    QByteArray inner = block.mid(0, block.size() - 1); // the block without its final line feed
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("missing") << QByteArray() << block;
    QTest::newRow("blank lines only") << QByteArray("\n\n  \n") << block;
    QTest::newRow("no final line feed") << QByteArray("alias ll='ls -l'") << QByteArray("alias ll='ls -l'\n\n") + block;
    QTest::newRow("old block in the middle")
        << QByteArray("\n\nexport A=1\n# >>> Lumora editor integration >>>\nold\n# <<< Lumora editor integration <<<\nexport B=2\n\n")
        << QByteArray("export A=1\n\nexport B=2\n\n") + block;
    QTest::newRow("end marker only") << QByteArray("x\n# <<< Lumora editor integration <<<\n")
                                     << QByteArray("x\n# <<< Lumora editor integration <<<\n\n") + block;
    QTest::newRow("markers reversed")
        << QByteArray("# <<< Lumora editor integration <<<\ny\n# >>> Lumora editor integration >>>\n")
        << QByteArray("# <<< Lumora editor integration <<<\ny\n# >>> Lumora editor integration >>>\n\n") + block;
    QTest::newRow("CR LF kept") << QByteArray("export A=1\r\nexport B=2\r\n") << QByteArray("export A=1\r\nexport B=2\r\n\r\n") + crlfBlock;
    QTest::newRow("CR LF with old block")
        << QByteArray("a\r\n") + inner.replace("\n", "\r\n") + QByteArray("\r\nb\r\n")
        << QByteArray("a\r\n\r\nb\r\n\r\n") + crlfBlock;
    QTest::newRow("byte-order mark and non-ASCII kept") << QByteArray("\xEF\xBB\xBF" "export NAME='Zoë'\n")
                                                         << QByteArray("\xEF\xBB\xBF" "export NAME='Zoë'\n\n") + block;
}

void EditorIntegrationTest::installMergesBlock()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString zshrc = home() + "/.zshrc";
    if (!before.isEmpty())
        writeAll(zshrc, before);
    const auto location = EditorIntegrationManager::install(environment());
    QCOMPARE(location.configPath, zshrc);
    QCOMPARE(readAll(zshrc), after);
    // A second installation changes nothing.
    EditorIntegrationManager::install(environment());
    QCOMPARE(readAll(zshrc), after);
    QCOMPARE(EditorIntegrationManager::status(environment())->kind, Kind::Installed);
    QCOMPARE(modeOf(location.helperScriptPath), mode_t(0755));
}

void EditorIntegrationTest::installWritesThroughLinkKeepingMode()
{
    // A start-up file kept in a dotfiles folder and linked into the home folder.
    const QString target = home() + "/dotfiles/zshrc";
    writeAll(target, "export A=1\n");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link("dotfiles/zshrc", home() + "/.zshrc"));
    EditorIntegrationManager::install(environment());
    QVERIFY(QFileInfo(home() + "/.zshrc").isSymLink());
    QCOMPARE(QFileInfo(home() + "/.zshrc").symLinkTarget(), target);
    QVERIFY(readAll(target).startsWith("export A=1\n\n# >>> Lumora editor integration >>>"));
    QCOMPARE(modeOf(target), mode_t(0640));
    QCOMPARE(QDir(home() + "/dotfiles").entryList(QDir::Files | QDir::Hidden), QStringList{"zshrc"});
}

void EditorIntegrationTest::installRefusesFilesItCannotKeep_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("read-only") << QByteArray("export A=1\n") << true;
    QTest::newRow("not UTF-8") << QByteArray("export A='\xff\xfe'\n") << false;
}

void EditorIntegrationTest::installRefusesFilesItCannotKeep()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, readOnly);
    const QString zshrc = home() + "/.zshrc";
    writeAll(zshrc, contents, readOnly ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
    try {
        EditorIntegrationManager::install(environment());
        QFAIL("installed over a file it cannot keep");
    } catch (const EditorIntegrationError &error) {
        QCOMPARE(error.kind(), EditorIntegrationError::Kind::FailedToWriteShellConfig);
        QVERIFY2(error.message().startsWith("Could not update the shell configuration file. "), qPrintable(error.message()));
    }
    QCOMPARE(readAll(zshrc), contents);
    QCOMPARE(QDir(home()).entryList(QDir::Files | QDir::Hidden), QStringList{".zshrc"});
}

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

void EditorIntegrationTest::blockIsSafeInEveryShell_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("sh") << "sh" << QStringList{"-c", ". \"$HOME/.zshrc\"; printf '%s|%s' \"$VISUAL\" \"$EDITOR\""};
    QTest::newRow("dash -i") << "dash" << QStringList{"-i", "-c", ". \"$HOME/.zshrc\"; printf '%s|%s' \"$VISUAL\" \"$EDITOR\""};
    QTest::newRow("bash -i") << "bash"
                             << QStringList{"--norc", "-i", "-c", ". \"$HOME/.zshrc\"; printf '%s|%s' \"$VISUAL\" \"$EDITOR\""};
}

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
    QCOMPARE(output, wrapper + "|" + wrapper);
    QCOMPARE(exitCode, 0);
    QVERIFY2(!errors.contains("bindkey") && !errors.contains("syntax") && !errors.contains("not found"), qPrintable(errors));
}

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

void EditorIntegrationTest::wrapperRunsToolWithArgumentsUnchanged()
{
    // The application path is recorded with a single quote in it.
    const QString installed = home() + "/Tools 'new'/bin";
    writeFakeInstallation(installed);
    auto env = environment();
    env.applicationPath = installed + "/lumora";
    const auto location = EditorIntegrationManager::install(env);
    QVERIFY(readAll(location.helperScriptPath).contains("default_app_path='" + home().toUtf8() + "/Tools '\\''new'\\''/bin/lumora'"));
    const QStringList arguments = {"/tmp/prompt file.md", "", "$HOME", "*", "a\"b'c", "--flag", "line\nbreak"};
    int exitCode = -1;
    QString output = runShell(location.helperScriptPath, arguments, &exitCode);
    QCOMPARE(exitCode, 0);
    QString expected = "app=" + installed + "/lumora\n";
    for (const QString &argument : arguments)
        expected += "[" + argument + "]\n";
    QCOMPARE(output, expected);

    // Without the recorded application the install folders are searched; in ~/.local the
    // lumora-edit beside the application is this very wrapper, which must not run itself.
    QVERIFY(QDir(home() + "/Tools 'new'").removeRecursively());
    writeAll(home() + "/.local/bin/lumora", "#!/bin/sh\n", QFile::ReadOwner | QFile::ExeOwner);
    QString errors;
    output = runShell(location.helperScriptPath, {"x"}, &exitCode, &errors);
    QCOMPARE(exitCode, 1);
    QCOMPARE(errors, QStringLiteral("lumora-edit: lumora-edit not found beside Lumora.\n"));
    QVERIFY(output.isEmpty());
}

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
    QVERIFY(!QFile::exists(home() + "/pwned"));
}

QTEST_GUILESS_MAIN(EditorIntegrationTest)
#include "tst_editorintegration.moc"
